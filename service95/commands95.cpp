#include "service95/commands95.h"

#include "service/storecommands.h"
#include "service/storepipeline.h"

namespace bvk {

namespace {

constexpr const char* kUploadWriteFailed = "Cannot write the article file";

// The service's go-ahead, with this host's continuation.
Answer WithStore95(Answer answer) {
  if (answer.kind() != AnswerKind::kReceive) return answer;
  return Answer::Receive(answer.reply(), StoreFinishedUpload95);
}

}  // namespace

Answer StoreFinishedUpload95(Session& session, const FinishedUpload& upload) {
  std::string error;
  UploadResult result = UploadResult::kFailed;
  if (upload.failed) {
    error = kUploadWriteFailed;
  } else {
    try {
      StoreOutcome outcome;
      if (StoreReceivedArticle(upload.file, error, UploadStoreOptions(session), &outcome)) {
        result = UploadResult::kStored;
      } else if (!outcome.failed) {
        result = UploadResult::kRefused;
      }
    } catch (...) {
      result = UploadResult::kFailed;
      error = "General failure on server";
    }
  }
  std::string reply =
      UploadReply(session.uploadIsPost, result, upload.receivedBytes, upload.ElapsedMs(), error);
  return result == UploadResult::kStored ? Answer::Ok(std::move(reply))
                                         : Answer::Refused(std::move(reply));
}

void RegisterHandlersAndHooks95(CommandTable& commands, ServiceHooks& hooks) {
  RegisterHandlersAndHooks(commands, hooks);
  hooks.expiryThread = nullptr;
  hooks.convertConfigFiles = nullptr;
  hooks.feedSchedulerThread = nullptr;
  commands.RegisterCommand("POST", [](Session& s, std::string_view t) { return WithStore95(PostCommand(s, t)); });
  commands.RegisterCommand("IHAVE", [](Session& s, std::string_view t) { return WithStore95(IhaveCommand(s, t)); });
}

}  // namespace bvk
