#pragma once
// Installs every reader command handler (selection and retrieval, lists, session commands) in
// a command table. POST and IHAVE are installed with the store (service/storecommands.h).
#include "service/dispatcher.h"

namespace bvk {
void RegisterReaderCommands(CommandTable& table);
}  // namespace bvk
