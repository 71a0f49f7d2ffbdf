/*
 * Handles the session-level commands: AUTHINFO login in two steps, DATE, MODE READER/SERVER, HELP
 * and SLAVE. AUTHINFO moves session.state from connected to user-given to ready. The success
 * callback passed to LoginAnswer applies the user's access list. RegisterSessionCommands installs
 * all five handlers.
 */
#include "service/reading/sessioncommands.h"

#include <cstdio>

#include "common/textutil.h"
#include "common/userrecord.h"
#include "platform/time.h"
#include "service/engine/readerauth.h"
#include "service/reading/readerreply.h"

namespace bvk {

// A fixed 100 reply listing the commands, ended by the "." line.
const char* const kHelpText =
    "100 Commands\r\n  HELP\r\n  AUTHINFO [USER name | PASS password]\r\n"
    "  ARTICLE [<id> | number]\r\n  BODY [<id> | number]\r\n  DATE\r\n  GROUP name\r\n"
    "  HEAD [<id> | number]\r\n  LAST\r\n  LIST [ACTIVE pattern | NEWSGROUPS | OVERVIEW.FMT]\r\n"
    "  LISTGROUP [name]\r\n  MODE [READER | SERVER]\r\n"
    "  NEWGROUPS yymmdd hhmmss [GMT] [<pattern>]\r\n"
    "  NEWNEWS name yymmdd hhmmss [GMT] [<pattern>]\r\n  NEXT\r\n  POST\r\n"
    "  STAT [<id> | number]\r\n  QUIT\r\n  XGTITLE [pattern]\r\n  XHDR field [<id> | range]\r\n"
    "  XOVER [range]\r\n  XPATH <id>\r\n.\r\n";

Answer AuthinfoCommand(Session& session, std::string_view text) {
  // AUTHINFO is accepted only before the login completes.
  if (session.state != sessionstate::kConnected && session.state != sessionstate::kUserGiven) {
    return Answer::Refused("501 Invalid Command in this state\r\n");
  }
  std::string_view rest = ArgumentAfter(text, 8);
  size_t blank = rest.find_first_of(" \t");
  // A subcommand with no blank after it, such as a bare "USER", is a syntax error.
  if (blank == std::string_view::npos) return Answer::Refused(reply::kSyntaxError);
  std::string_view sub = rest.substr(0, blank);
  std::string_view argument = ArgumentAfter(rest, blank);
  if (EqualsNoCase(sub, "USER")) {
    session.state = sessionstate::kUserGiven;
    // The name is cut to the session's field width; a later USER replaces it.
    session.userName = CutToField(argument, kSessionUserWidth);
    return Answer::Ok("381 OK -- send PASS now\r\n");
  }
  if (!EqualsNoCase(sub, "PASS")) return Answer::Refused(reply::kSyntaxError);
  // PASS needs a stored user name first, otherwise the reply is 482.
  if (session.userName.empty()) return Answer::Refused("482 Send USER first\r\n");
  return LoginAnswer(session, session.userName, argument, false, true,
                     [](Session& s, const UserRecord& record) {
                       // An empty access list on the user record keeps whatever list the session
                       // already has.
                       if (!record.accessList.empty()) s.accessList = record.accessList;
                       s.state = sessionstate::kReady;
                       return Answer::Ok(s.postingAllowed
                                             ? "281 Authentication successful (posting allowed) \r\n"
                                             : "281 Authentication successful (no posting)\r\n");
                     });
}

Answer DateCommand(Session&, std::string_view) {
  // The reply carries the UTC time as yyyymmddhhmmss after the code 111.
  std::tm t = GmtTime(Now());
  char text[64];
  std::snprintf(text, sizeof text, "111 %04d%02d%02d%02d%02d%02d\r\n", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return Answer::Ok(text);
}

Answer ModeCommand(Session& session, std::string_view text) {
  std::string_view arg = ArgumentAfter(text, 4);
  // A reader learns here, as from the greeting, that its entry lets it post nothing.
  if (EqualsNoCase(arg, "READER"))
    return Answer::Ok(session.rights.postingAllowed ? "200 OK\r\n" : "201 OK\r\n");
  if (!EqualsNoCase(arg, "SERVER")) {
    return Answer::Refused(reply::kSyntaxError);
  }
  // SERVER mode also needs the entry's right, otherwise 500.
  if (!session.rights.serverModeAllowed) {
    return Answer::Refused("500 Server mode is not allowed\r\n");
  }
  session.serverMode = true;
  return Answer::Ok("200 OK\r\n");
}

Answer HelpCommand(Session&, std::string_view) {
  return Answer::Ok(kHelpText);
}

Answer SlaveCommand(Session&, std::string_view) {
  // SLAVE is accepted as a command but changes nothing.
  return Answer::Ok("202 Command not supported\r\n");
}

void RegisterSessionCommands(CommandTable& table) {
  table.RegisterCommand("AUTHINFO", AuthinfoCommand);
  table.RegisterCommand("DATE", DateCommand);
  table.RegisterCommand("MODE", ModeCommand);
  table.RegisterCommand("HELP", HelpCommand);
  table.RegisterCommand("SLAVE", SlaveCommand);
}

}  // namespace bvk
