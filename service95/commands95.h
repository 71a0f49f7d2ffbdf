#pragma once
// The command table and hooks of the single-threaded host: every handler and hook of the
// service, less what this host does not do (expiry, conversion of old records, the scheduler
// thread: its feed jobs run from the minute timer). POST and IHAVE store as on the service but
// mail nobody when an article cannot be stored.
#include "service/engine/answer.h"
#include "service/engine/dispatcher.h"
#include "service/engine/servicehooks.h"
#include "service/engine/session.h"

namespace bvk {

void RegisterHandlersAndHooks95(CommandTable& commands, ServiceHooks& hooks);

// The continuation of POST and IHAVE on this host.
Answer StoreFinishedUpload95(Session& session, const FinishedUpload& upload);

}  // namespace bvk
