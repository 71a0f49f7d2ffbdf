/*
 * Answers the administration channel's two command words, PUTSTREAM and GETSTREAM. The line end
 * and the nine-letter command word are stripped, and a sub-command word is found by
 * case-insensitive prefix in its table. Unless the request is PUT LOGIN or PUT QUIT, the session
 * must already be marked as administrator. The rest of the text is then handed to the matching
 * handler. The session's administrator flag is the only state shared between requests, and only a
 * successful PutLogin sets it.
 */
#include "service/admin/adminchannel.h"

#include <span>
#include <string>

#include "common/textutil.h"
#include "common/userrecord.h"
#include "service/admin/adminparts.h"
#include "service/engine/dispatcher.h"
#include "service/engine/readerauth.h"

namespace bvk {

namespace {

// Both command words have this length, so the same cut removes whichever one started the line.
constexpr size_t kCommandWordLength = 9;  // "PUTSTREAM", "GETSTREAM"
// Only this many characters after the command word are searched for the sub-command word.
constexpr size_t kWordArea = 30;

using SubCommandHandler = Answer (*)(Session&, std::string_view);
using ServiceCommandHandler = Answer (*)(const ServiceHooks&, Session&, std::string_view);

// A sub-command's handler: of the session alone, or one that acts on the service as well.
struct SubCommand {
  // Each entry's constructor sets exactly one of the two handlers; Run calls the service handler
  // when it is set and the session handler otherwise.
  const char* word;
  SubCommandHandler handler = nullptr;
  ServiceCommandHandler serviceHandler = nullptr;
  constexpr SubCommand(const char* w, SubCommandHandler h) : word(w), handler(h) {}
  constexpr SubCommand(const char* w, ServiceCommandHandler h) : word(w), serviceHandler(h) {}
};

// These are declared before the tables so that Run can recognise them by pointer as the commands
// open before login.
Answer PutLogin(Session& session, std::string_view fields);
Answer PutQuit(Session& session, std::string_view fields);

// In the order of comparison; the words differ in their letters, so at most one matches.
constexpr SubCommand kPutCommands[] = {
    {"USER", PutUser},     {"FEED", PutFeed},   {"GROUP", PutGroup},     {"STAMP", PutStamp},
    {"LOGIN", PutLogin},   {"QUIT", PutQuit},   {"NNTP", PutSettings},   {"SYSTEM", PutReload},
    {"START", PutStart},   {"STOP", PutStop},   {"SAVE", PutSave},       {"SUPPORT", PutSupport},
};

constexpr SubCommand kGetCommands[] = {
    {"USER", GetUser},           {"FEED", GetFeed},         {"GROUP", GetGroup},
    {"SYSTEM", GetSystem},       {"STATE", GetState},       {"NNTP", GetSettings},
    {"RASENTRY", GetDialupEntries}, {"LOGS", GetLogs},      {"NTUSERS", GetAccountGroups},
    {"DRIVES", GetDrives},       {"STAMP", GetStamp},       {"DIREC", GetDirectory},
    {"FILE", GetFile},           {"DELFILE", GetDeleteFile},
};

// Only spaces and tabs are skipped.
std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The text after the command word and its blanks, without the line end.
std::string_view AfterCommandWord(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  // The min keeps a line shorter than the command word from overrunning; such a line leaves an
  // empty rest.
  text.remove_prefix(std::min(text.size(), kCommandWordLength));
  return SkipBlanks(text);
}

// The first entry whose word begins the area wins, ignoring case, e.g. "user|bob" matches USER.
const SubCommand* FindSubCommand(std::span<const SubCommand> table, std::string_view rest) {
  std::string_view area = rest.substr(0, kWordArea);
  for (const auto& c : table) {
    if (StartsWithNoCase(area, c.word)) return &c;
  }
  return nullptr;
}

Answer Run(std::span<const SubCommand> table, const ServiceHooks& service, Session& session,
           std::string_view text, bool putCommand) {
  std::string_view rest = AfterCommandWord(text);
  const SubCommand* command = FindSubCommand(table, rest);
  const bool open = putCommand && command && (command->handler == PutLogin || command->handler == PutQuit);
  // The login check comes before the unknown-word check, so a client that is not logged in gets
  // the login reply even for a word that matches nothing.
  if (!open && !session.administrator) return Answer::Unlogged(kAuthRequiredReply);
  if (!command) return Answer::Unlogged(kUnknownCommandReply);
  // The fields start right after the matched word, with its separator: "USER|bob" leaves "|bob".
  std::string_view fields = rest.substr(std::char_traits<char>::length(command->word));
  return command->serviceHandler ? command->serviceHandler(service, session, fields)
                                 : command->handler(session, fields);
}

// "name|password"; without a "|" the password is empty. Success sets the session's flag for
// the rest of the connection; a failure leaves it as it was.
Answer PutLogin(Session& session, std::string_view fields) {
  // "bob|secret" gives the name bob and the password secret. "bob" gives the whole text as the
  // name and an empty password.
  fields = SkipBlanks(fields);
  size_t bar = fields.find('|');
  std::string_view name = fields.substr(0, bar);
  std::string_view password = bar == std::string_view::npos ? std::string_view() : fields.substr(bar + 1);
  return LoginAnswer(session, name, password, true, false, [](Session& s, const UserRecord&) {
    s.administrator = true;
    return Answer::Unlogged("200 OK\r\n");
  });
}

Answer PutQuit(Session& session, std::string_view) {
  // Setting the quit state ends the connection after this reply, which names the peer's address.
  session.state = sessionstate::kQuit;
  return Answer::Unlogged("205 " + session.peerAddress + " closing connection\r\n");
}

}  // namespace

Answer HandlePutStream(const ServiceHooks& service, Session& session, std::string_view text) {
  return Run(kPutCommands, service, session, text, true);
}

Answer HandleGetStream(const ServiceHooks& service, Session& session, std::string_view text) {
  return Run(kGetCommands, service, session, text, false);
}

void RegisterAdminChannel(CommandTable& commands, const ServiceHooks& service) {
  // The lambdas hold the hooks by reference, not by copy.
  commands.RegisterCommand("PUTSTREAM", [&service](Session& session, std::string_view text) {
    return HandlePutStream(service, session, text);
  });
  commands.RegisterCommand("GETSTREAM", [&service](Session& session, std::string_view text) {
    return HandleGetStream(service, session, text);
  });
}

}  // namespace bvk
