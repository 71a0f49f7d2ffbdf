#include "service/engine/dispatcher.h"

#include "common/textutil.h"

namespace bvk {

namespace {

// QUIT ends every session the same way; the engine closes after this reply has gone out.
Answer QuitCommand(Session& session, std::string_view) {
  session.state = sessionstate::kQuit;
  return Answer::Ok("205 " + session.peerAddress + " closing connection\r\n");
}

}  // namespace

// The order is part of the protocol: the first word that begins the text wins, so LISTGROUP
// must come before LIST.
CommandTable::CommandTable()
    : entries_{{
          {"HELP", false, {}},     {"AUTHINFO", false, {}}, {"ARTICLE", true, {}},
          {"BODY", true, {}},      {"DATE", true, {}},      {"GROUP", true, {}},
          {"HEAD", true, {}},      {"LAST", true, {}},      {"LISTGROUP", true, {}},
          {"LIST", true, {}},      {"IHAVE", true, {}},     {"NEWGROUPS", true, {}},
          {"NEWNEWS", true, {}},   {"NEXT", true, {}},      {"POST", true, {}},
          {"STAT", true, {}},      {"SLAVE", false, {}},    {"QUIT", false, QuitCommand},
          {"MODE", false, {}},     {"XHDR", true, {}},      {"XOVER", true, {}},
          {"XGTITLE", true, {}},   {"XPATH", true, {}},     {"PUTSTREAM", false, {}},
          {"GETSTREAM", false, {}},
      }} {}

bool CommandTable::RegisterCommand(std::string_view word, CommandHandler handler) {
  for (auto& e : entries_) {
    if (EqualsNoCase(e.word, word)) {
      e.handler = std::move(handler);
      return true;
    }
  }
  return false;
}

Answer CommandTable::DispatchCommand(Session* session, std::string_view text) const {
  if (!session) return Answer::Nothing();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  for (const auto& e : entries_) {
    if (!StartsWithNoCase(text, e.word)) continue;
    if (e.gated && session->state < sessionstate::kReady) return Answer::Refused(kAuthRequiredReply);
    if (!e.handler) break;
    return e.handler(*session, text);
  }
  return Answer::Refused(kUnknownCommandReply);
}

}  // namespace bvk
