#include "service/servicehooks.h"

#include "service/adminchannel.h"
#include "service/expiry.h"
#include "service/readercommands.h"
#include "service/storecommands.h"

namespace bvk {

ServiceHooks& Hooks() {
  static ServiceHooks hooks;
  return hooks;
}

std::atomic<bool>& StopRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Each part built on the engine adds its registration here: command handlers through
// RegisterCommand (service/dispatcher.h), the rest through Hooks().
void RegisterHandlersAndHooks() {
  RegisterReaderCommands();
  RegisterStoreCommands();
  RegisterAdminChannel();
  Hooks().expiryThread = ExpiryThread;
}

}  // namespace bvk
