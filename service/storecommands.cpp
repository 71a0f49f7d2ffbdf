#include "service/storecommands.h"

#include "common/msgindex.h"
#include "service/storepipeline.h"

namespace bvk {

int PostCommand(Session& session, std::string_view, CommandOutput& out) {
  if (!session.postingAllowed) {
    out.reply = "440 Posting not allowed\r\n";
    return kActionReply;
  }
  session.uploadIsPost = true;
  session.offeredId.clear();
  out.reply = "340 Send article to be posted, End with <CRLF>.<CRLF>\r\n";
  return kActionReceive;
}

int IhaveCommand(Session& session, std::string_view text, CommandOutput& out) {
  static constexpr std::string_view kNotWanted = "435 Article not wanted\r\n";
  if (!session.postingAllowed) {
    out.reply = kNotWanted;
    return kActionReply;
  }
  std::string_view id = text.substr(std::min<size_t>(5, text.size()));
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  IndexRecord found;
  if (IndexFind(id, "index.dat", found, -1) >= 0) {
    out.reply = kNotWanted;
    return kActionReply;
  }
  session.uploadIsPost = false;
  session.offeredId = StripAngleBrackets(id);
  out.reply = "335 Send article to be transfered, End with <CRLF>.<CRLF>\r\n";
  return kActionReceive;
}

UploadResult StoreUpload(const StoreRequest& request, std::string& error) {
  StoreOptions options;
  options.storeInAnyGroup = request.serverMode;
  options.rights = request.rights;
  options.accessList = request.accessList;
  options.post = request.isPost;
  if (request.isPost) {
    options.readerAddress = request.peerAddress;
  } else {
    options.offeredId = request.offeredId;
  }
  StoreOutcome outcome;
  if (StoreReceivedArticle(request.file, error, options, &outcome)) return UploadResult::kStored;
  return outcome.failed ? UploadResult::kFailed : UploadResult::kRefused;
}

void RegisterStoreHook() { Hooks().storeArticle = StoreUpload; }

void RegisterStoreCommands() {
  RegisterCommand("POST", PostCommand);
  RegisterCommand("IHAVE", IhaveCommand);
}

void RegisterArticleStore() {
  RegisterStoreHook();
  RegisterStoreCommands();
}

}  // namespace bvk
