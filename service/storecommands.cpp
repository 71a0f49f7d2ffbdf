/*
 * Answers POST and IHAVE with their go-ahead replies, then stores the upload that follows. Each
 * command records on the session whether the coming upload is a post and, for IHAVE, the offered
 * id. StoreUpload turns the finished request into store options and maps the pipeline's result
 * onto an upload result.
 */
#include "service/storecommands.h"

#include "common/msgindex.h"
#include "service/storepipeline.h"

namespace bvk {

Answer PostCommand(Session& session, std::string_view) {
  if (!session.postingAllowed) return Answer::Refused("440 Posting not allowed\r\n");
  session.uploadIsPost = true;
  // A post carries no offered id, so an id left over from an earlier IHAVE must not reach the
  // store.
  session.offeredId.clear();
  return Answer::Receive("340 Send article to be posted, End with <CRLF>.<CRLF>\r\n", nullptr);
}

Answer IhaveCommand(Session& session, std::string_view text) {
  static constexpr const char* kNotWanted = "435 Article not wanted\r\n";
  if (!session.postingAllowed) return Answer::Refused(kNotWanted);
  // Skips the five letters of the command; std::min keeps a shorter text from throwing. "IHAVE
  // <a@b>" leaves " <a@b>", and the loop below trims it to "<a@b>".
  std::string_view id = text.substr(std::min<size_t>(5, text.size()));
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  IndexRecord found;
  // An id already in the index gets the same 435 as a session without posting rights.
  if (IndexFind(id, "index.dat", found, -1) >= 0) return Answer::Refused(kNotWanted);
  session.uploadIsPost = false;
  session.offeredId = StripAngleBrackets(id);
  return Answer::Receive("335 Send article to be transfered, End with <CRLF>.<CRLF>\r\n", nullptr);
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
