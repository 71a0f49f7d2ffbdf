#pragma once
// The command dispatcher: finds a command's handler by its first word and returns the handler's
// answer to the connection engine. Handlers register by command word; a word without a handler
// answers "500 Unknown command".
#include <functional>
#include <string>
#include <string_view>

#include "service/answer.h"
#include "service/session.h"

namespace bvk {

// (session, command text without its line end) -> the answer the engine carries out.
using CommandHandler = std::function<Answer(Session&, std::string_view)>;

constexpr const char* kUnknownCommandReply = "500 Unknown command\r\n";
constexpr const char* kAuthRequiredReply = "480 Permission denied; Authentication required\r\n";

// Sets the handler of one of the dispatcher's command words (ignoring case); false for a word the
// dispatcher does not know. Registration happens before the service takes connections.
bool RegisterCommand(std::string_view word, CommandHandler handler);
// Removes every handler but the built-in ones (tests).
void ResetCommandHandlers();

// Dispatches one command text; no session gives nothing to send.
Answer DispatchCommand(Session* session, std::string_view text);

}  // namespace bvk
