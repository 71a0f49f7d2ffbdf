/*
 * Fills the command table with the reader, store and admin handlers, and sets the service hooks to
 * the expiry and overview repair threads, the feed engine's registration and the conversion of old
 * config records, so that the service finds every part through these two objects.
 */
#include "service/registration.h"

#include "common/oldrecords.h"
#include "service/admin/adminchannel.h"
#include "service/feeds/feedengine.h"
#include "service/reading/readercommands.h"
#include "service/reading/storecommands.h"
#include "service/store/expiry.h"
#include "service/store/overviewrepair.h"

namespace bvk {

// Each part built on the engine adds its registration here.
void RegisterHandlersAndHooks(CommandTable& commands, ServiceHooks& hooks) {
  RegisterReaderCommands(commands);
  RegisterStoreCommands(commands);
  RegisterAdminChannel(commands, hooks);
  hooks.expiryThread = ExpiryThread;
  hooks.overviewRepairThread = OverviewRepairThread;
  RegisterFeedEngine(hooks);
  hooks.convertConfigFiles = ConvertConfigFiles;
}

}  // namespace bvk
