#pragma once
// The reader commands that select a group and an article and deliver articles: GROUP, ARTICLE,
// HEAD, BODY, STAT, NEXT, LAST, LISTGROUP and XPATH.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "common/catalog.h"
#include "service/engine/dispatcher.h"
#include "service/engine/session.h"

namespace bvk {

// Makes the group the current one: current article none, count, low and high from the group,
// posting allowed only when the entry allows it and the group has its posting flag. False (and
// the session unchanged) when the group does not exist or the access list does not admit it.
bool SelectGroup(Session& session, std::string_view name, GroupRecord& record);

Answer GroupCommand(Session& session, std::string_view text);
Answer ArticleCommand(Session& session, std::string_view text);
Answer HeadCommand(Session& session, std::string_view text);
Answer BodyCommand(Session& session, std::string_view text);
Answer StatCommand(Session& session, std::string_view text);
Answer NextCommand(Session& session, std::string_view text);
Answer LastCommand(Session& session, std::string_view text);
Answer ListGroupCommand(Session& session, std::string_view text);
Answer XpathCommand(Session& session, std::string_view text);

// Fetches the missing body of a header-only article (group, message-id) before ARTICLE and
// BODY send it; the retrieval goes on whatever it gives. None installed: nothing is fetched.
// It runs off the engine's workers (the command answers later) and ends soon after `stop`.
using BodyFetcher = std::function<bool(const std::string& group, const std::string& messageId,
                                       const std::atomic<bool>& stop)>;
void SetBodyFetcher(BodyFetcher fetcher);

void RegisterArticleCommands(CommandTable& table);

}  // namespace bvk
