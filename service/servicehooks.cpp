#include "service/servicehooks.h"

#include "common/oldrecords.h"
#include "service/adminchannel.h"
#include "service/expiry.h"
#include "service/feedengine.h"
#include "service/readercommands.h"
#include "service/storecommands.h"

namespace bvk {

// Each part built on the engine adds its registration here.
void RegisterHandlersAndHooks(CommandTable& commands, ServiceHooks& hooks) {
  RegisterReaderCommands(commands);
  RegisterStoreCommands(commands);
  RegisterAdminChannel(commands, hooks);
  hooks.expiryThread = ExpiryThread;
  RegisterFeedEngine(hooks);
  hooks.convertConfigFiles = ConvertConfigFiles;
}

}  // namespace bvk
