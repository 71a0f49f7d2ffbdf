#pragma once
// service/reading/ holds the command handlers and what they read: article, list and session
// commands, POST and IHAVE (storecommands), their shared replies, the list builders, overview
// and its cache, and news dates. It may use the store and the engine.
//
// Installs every reader command handler (selection and retrieval, lists, session commands) in
// a command table. POST and IHAVE are installed beside them (storecommands.h).
#include "service/engine/dispatcher.h"

namespace bvk {
void RegisterReaderCommands(CommandTable& table);
}  // namespace bvk
