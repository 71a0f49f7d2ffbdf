/*
 * Builds this host's command table from the service's and drops three of its hooks. It then
 * rebinds POST and IHAVE so that their go-ahead carries StoreFinishedUpload95 as the continuation.
 */
#include "service95/commands95.h"

#include "service/reading/storecommands.h"
#include "service/registration.h"
#include "service/store/storepipeline.h"

namespace bvk {

namespace {

// The service's go-ahead, with this host's continuation.
Answer WithStore95(Answer answer) {
  // A refusal passes through unchanged; a receive answer keeps its reply text and gets the new
  // continuation.
  if (answer.kind() != AnswerKind::kReceive) return answer;
  return Answer::Receive(answer.reply(), StoreFinishedUpload95);
}

}  // namespace

Answer StoreFinishedUpload95(Session& session, const FinishedUpload& upload) {
  return StoreUpload(session, upload, false);
}

void RegisterHandlersAndHooks95(CommandTable& commands, ServiceHooks& hooks) {
  RegisterHandlersAndHooks(commands, hooks);
  // These run after the service's registration, so the hooks end up null whatever it set.
  hooks.expiryThread = nullptr;
  hooks.convertConfigFiles = nullptr;
  hooks.feedSchedulerThread = nullptr;
  commands.RegisterCommand("POST", [](Session& s, std::string_view t) { return WithStore95(PostCommand(s, t)); });
  commands.RegisterCommand("IHAVE", [](Session& s, std::string_view t) { return WithStore95(IhaveCommand(s, t)); });
}

}  // namespace bvk
