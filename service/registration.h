#pragma once
// The shell's one list of the parts built on the engine: each registers its command handlers
// in the command table or fills its hooks. It lives above the rooms, since it names them all.
#include "service/engine/dispatcher.h"
#include "service/engine/servicehooks.h"

namespace bvk {

// Registers every command handler and hook that exists in this build.
void RegisterHandlersAndHooks(CommandTable& commands, ServiceHooks& hooks);

}  // namespace bvk
