#pragma once
// Installs every reader command handler (selection and retrieval, lists, session commands) in
// the dispatcher. POST and IHAVE are installed with the store (service/storecommands.h).
namespace bvk {
void RegisterReaderCommands();
}  // namespace bvk
