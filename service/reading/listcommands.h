#pragma once
// The reader commands that answer with lists: LIST (plain, ACTIVE, NEWSGROUPS, OVERVIEW.FMT),
// NEWGROUPS, NEWNEWS, XHDR, XOVER and XGTITLE.
#include <optional>
#include <string>
#include <string_view>

#include "service/engine/dispatcher.h"
#include "service/engine/session.h"
#include "service/reading/newsdate.h"

namespace bvk {

Answer ListCommand(Session& session, std::string_view text);
Answer NewGroupsCommand(Session& session, std::string_view text);
Answer NewNewsCommand(Session& session, std::string_view text);
Answer XhdrCommand(Session& session, std::string_view text);
Answer XoverCommand(Session& session, std::string_view text);
Answer XgtitleCommand(Session& session, std::string_view text);

// The date part of NEWGROUPS and NEWNEWS: "date time [<patterns>] [GMT]".
struct NewsSince {
  NewsDate since;
  std::optional<std::string> pattern;
};
// False for a date or time word that is missing or too short.
bool ParseNewsSince(std::string_view text, NewsSince& out);

void RegisterListCommands(CommandTable& table);

}  // namespace bvk
