#pragma once
// The commands that manage the session itself: AUTHINFO, DATE, MODE, HELP and SLAVE. QUIT is
// the dispatcher's own; the POST and IHAVE go-aheads belong with the store.
#include <string_view>

#include "service/dispatcher.h"
#include "service/session.h"

namespace bvk {

extern const char* const kHelpText;

int AuthinfoCommand(Session& session, std::string_view text, CommandOutput& out);
int DateCommand(Session& session, std::string_view text, CommandOutput& out);
int ModeCommand(Session& session, std::string_view text, CommandOutput& out);
int HelpCommand(Session& session, std::string_view text, CommandOutput& out);
int SlaveCommand(Session& session, std::string_view text, CommandOutput& out);

void RegisterSessionCommands();

}  // namespace bvk
