#pragma once
// The commands that manage the session itself: AUTHINFO, DATE, MODE, HELP and SLAVE. QUIT is
// the dispatcher's own; the POST and IHAVE go-aheads belong with the store.
#include <string_view>

#include "service/engine/dispatcher.h"
#include "service/engine/session.h"

namespace bvk {

extern const char* const kHelpText;

Answer AuthinfoCommand(Session& session, std::string_view text);
Answer DateCommand(Session& session, std::string_view text);
Answer ModeCommand(Session& session, std::string_view text);
Answer HelpCommand(Session& session, std::string_view text);
Answer SlaveCommand(Session& session, std::string_view text);

void RegisterSessionCommands(CommandTable& table);

}  // namespace bvk
