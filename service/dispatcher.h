#pragma once
// The command dispatcher: finds a command's handler by its first word and returns the handler's
// action code, reply and file to the connection engine. Handlers register by command word; a
// word without a handler answers "500 Unknown command".
#include <functional>
#include <string>
#include <string_view>

#include "service/session.h"

namespace bvk {

// What the engine does with a handler's result.
enum ActionCode : int {
  kActionNothing = 0,
  kActionReply = 1,          // the command failed or was refused
  kActionReplyOk = 2,        // the command succeeded
  kActionReplyUnlogged = 3,  // administration channel
  kActionFile = 4,           // reply, the whole file, the terminator
  kActionFileUnlogged = 5,
  kActionHead = 6,     // reply, the head of the article file, the terminator
  kActionBody = 7,     // reply, the body of the article file, the terminator
  kActionReceive = 8,  // go-ahead, then receive an article
};

// The outputs of a handler. For codes 4 to 7 `file` is an open descriptor that the engine closes
// after the transfer; a list file to delete afterwards is named in the session's tempFileName.
struct CommandOutput {
  std::string reply;
  int file = -1;
};

// (session, command text without its line end, outputs) -> action code.
using CommandHandler = std::function<int(Session&, std::string_view, CommandOutput&)>;

constexpr const char* kUnknownCommandReply = "500 Unknown command\r\n";
constexpr const char* kAuthRequiredReply = "480 Permission denied; Authentication required\r\n";

// Sets the handler of one of the dispatcher's command words (ignoring case); false for a word the
// dispatcher does not know. Registration happens before the service takes connections.
bool RegisterCommand(std::string_view word, CommandHandler handler);
// Removes every handler but the built-in ones (tests).
void ResetCommandHandlers();

// Dispatches one command text; no session gives 0.
int DispatchCommand(Session* session, std::string_view text, CommandOutput& out);

}  // namespace bvk
