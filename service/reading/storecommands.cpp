/*
 * Handles POST and IHAVE. Each command checks that the session may post, records in the session
 * whether the upload is a post and, for IHAVE, the offered id. It then answers a go-ahead that
 * names StoreFinishedUpload as the continuation. When the upload ends, StoreUpload builds store
 * options from that same session state and stores either the file or the held text. It sorts the
 * result into stored, refused or failed, optionally mails the administrator, and formats the final
 * reply.
 */
#include "service/reading/storecommands.h"

#include "common/msgindex.h"
#include "service/engine/upload.h"
#include "service/reading/readerreply.h"
#include "service/store/runindexes.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {
constexpr const char* kUploadWriteFailed = "Cannot write the article file";
}  // namespace

Answer PostCommand(Session& session, std::string_view) {
  if (!session.postingAllowed) return Answer::Refused("440 Posting not allowed\r\n");
  session.uploadIsPost = true;
  // Only IHAVE uploads read offeredId, so a post starts with it empty.
  session.offeredId.clear();
  return Answer::Receive("340 Send article to be posted, End with <CRLF>.<CRLF>\r\n",
                         StoreFinishedUpload);
}

Answer IhaveCommand(Session& session, std::string_view text) {
  static constexpr const char* kNotWanted = "435 Article not wanted\r\n";
  if (!session.postingAllowed) return Answer::Refused(kNotWanted);
  std::string_view id = ArgumentAfter(text, 5);
  // An id already found in the run indexes or in index.dat is refused with 435 before any article
  // text is received.
  if (IsIdInRunIndexes(id) || IndexHoldsOffered(id, "index.dat")) return Answer::Refused(kNotWanted);
  session.uploadIsPost = false;
  session.offeredId = std::string(id);  // as offered: "<>" is an offer of no id
  return Answer::Receive("335 Send article to be transfered, End with <CRLF>.<CRLF>\r\n",
                         StoreFinishedUpload);
}

StoreOptions UploadStoreOptions(const Session& session) {
  StoreOptions options;
  // serverMode lets the store place the article in any group; the access list and rights limit
  // what it may do otherwise.
  options.storeInAnyGroup = session.serverMode;
  options.rights = session.rights;
  options.accessList = session.accessList;
  options.post = session.uploadIsPost;
  if (session.uploadIsPost) {
    options.readerAddress = session.peerAddress;
  } else {
    options.offeredId = session.offeredId;
    options.offerLookedUp = true;  // IhaveCommand found it nowhere
  }
  return options;
}

std::string UploadReply(bool post, UploadResult result, int64_t receivedBytes, uint32_t elapsedMs,
                        std::string_view error) {
  std::string count = std::to_string(receivedBytes);
  if (result == UploadResult::kStored) {
    std::string elapsed = FormatElapsed(elapsedMs);
    // For example, 1200 bytes posted gives "240 1200 bytes received in " followed by the elapsed
    // time and "; Article posted successful".
    return post ? "240 " + count + " bytes received in " + elapsed + "; Article posted successful\r\n"
                : "235 " + count + " bytes received in " + elapsed +
                      "; Article transfered successful\r\n";
  }
  if (post) return "441 Posting failed; " + std::string(error) + "\r\n";
  // A refused article is not offered again (437); a failure of ours may be retried (436).
  return (result == UploadResult::kFailed ? "436" : "437") + std::string(" Transfer failed; ") +
         std::string(error) + "\r\n";
}

Answer StoreUpload(Session& session, const FinishedUpload& upload, bool mailFailures) {
  std::string error;
  UploadResult result = UploadResult::kFailed;
  if (upload.failed) {
    error = kUploadWriteFailed;
  } else {
    try {
      StoreOutcome outcome;
      const StoreOptions options = UploadStoreOptions(session);
      // A non-negative file means the upload was spooled to a file; otherwise the text held in
      // memory is stored.
      const bool stored = upload.file >= 0
                              ? StoreReceivedArticle(upload.file, error, options, &outcome)
                              : StoreReceivedText(upload.held, error, options, &outcome);
      if (stored) {
        result = UploadResult::kStored;
      } else if (!outcome.failed) {
        result = UploadResult::kRefused;
      }
    } catch (...) {
      result = UploadResult::kFailed;
      error = "General failure on server";
    }
  }
  // Refused and failed uploads alike trigger the mail when mailFailures is set.
  if (result != UploadResult::kStored && mailFailures) {
    NotifyAdmin(kNotifyCannotSave, "Client: " + session.peerAddress, error);
  }
  std::string reply =
      UploadReply(session.uploadIsPost, result, upload.receivedBytes, upload.ElapsedMs(), error);
  // Only a stored article gives an Ok answer; every other result is answered as Refused.
  return result == UploadResult::kStored ? Answer::Ok(std::move(reply))
                                         : Answer::Refused(std::move(reply));
}

Answer StoreFinishedUpload(Session& session, const FinishedUpload& upload) {
  return StoreUpload(session, upload, true);
}

void RegisterStoreCommands(CommandTable& table) {
  table.RegisterCommand("POST", PostCommand);
  table.RegisterCommand("IHAVE", IhaveCommand);
}

}  // namespace bvk
