#pragma once
// The command dispatcher: finds a command's handler by its first word and returns the handler's
// answer to the connection engine. Handlers register by command word into a table that the
// service fills before it takes connections and only reads afterwards, so dispatching needs no
// lock; a word without a handler answers "500 Unknown command".
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "service/engine/answer.h"
#include "service/engine/session.h"

namespace bvk {

// (session, command text without its line end) -> the answer the engine carries out.
using CommandHandler = std::function<Answer(Session&, std::string_view)>;

constexpr const char* kUnknownCommandReply = "500 Unknown command\r\n";
constexpr const char* kAuthRequiredReply = "480 Permission denied; Authentication required\r\n";

class CommandTable {
 public:
  // Every command word of the dispatcher without a handler, but QUIT, which is built in.
  CommandTable();

  // Sets the handler of one of the dispatcher's command words (ignoring case); false for a word
  // the dispatcher does not know.
  bool RegisterCommand(std::string_view word, CommandHandler handler);

  // Dispatches one command text; no session gives nothing to send.
  Answer DispatchCommand(Session* session, std::string_view text) const;

 private:
  struct Entry {
    const char* word;
    bool gated;  // answered 480 while the session is not yet ready
    CommandHandler handler;
  };
  std::array<Entry, 25> entries_;
};

}  // namespace bvk
