#pragma once
// The reader commands that select a group and an article and deliver articles: GROUP, ARTICLE,
// HEAD, BODY, STAT, NEXT, LAST, LISTGROUP and XPATH.
#include <functional>
#include <string>
#include <string_view>

#include "service/dispatcher.h"
#include "service/session.h"

namespace bvk {

int GroupCommand(Session& session, std::string_view text, CommandOutput& out);
int ArticleCommand(Session& session, std::string_view text, CommandOutput& out);
int HeadCommand(Session& session, std::string_view text, CommandOutput& out);
int BodyCommand(Session& session, std::string_view text, CommandOutput& out);
int StatCommand(Session& session, std::string_view text, CommandOutput& out);
int NextCommand(Session& session, std::string_view text, CommandOutput& out);
int LastCommand(Session& session, std::string_view text, CommandOutput& out);
int ListGroupCommand(Session& session, std::string_view text, CommandOutput& out);
int XpathCommand(Session& session, std::string_view text, CommandOutput& out);

// Fetches the missing body of a header-only article (group, message-id) before ARTICLE and
// BODY send it; the retrieval goes on whatever it gives. None installed: nothing is fetched.
using BodyFetcher = std::function<bool(const std::string& group, const std::string& messageId)>;
void SetBodyFetcher(BodyFetcher fetcher);

void RegisterArticleCommands();

}  // namespace bvk
