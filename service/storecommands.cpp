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
  out.reply = "335 Send article to be transfered, End with <CRLF>.<CRLF>\r\n";
  return kActionReceive;
}

bool StoreUpload(const StoreRequest& request, std::string& error) {
  StoreOptions options;
  options.storeInAnyGroup = request.serverMode;
  options.createGroups = request.createGroups;
  options.subgroupsOnly = request.subgroupsOnly;
  options.noHeaderCheck = request.noHeaderCheck;
  if (request.isPost) options.readerAddress = request.peerAddress;
  return StoreReceivedArticle(request.file, error, options);
}

void RegisterStoreHook() { Hooks().storeArticle = StoreUpload; }

void RegisterStoreCommands() {
  RegisterCommand("POST", PostCommand);
  RegisterCommand("IHAVE", IhaveCommand);
}

void RegisterStoreParts() {
  RegisterStoreHook();
  RegisterStoreCommands();
}

}  // namespace bvk
