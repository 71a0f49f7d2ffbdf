/*
 * Handles the commands that manage the session: AUTHINFO moves it from connected through
 * user-given to ready, and DATE, MODE, HELP and SLAVE answer fixed or clock-based replies. Each
 * handler writes its reply into the output and returns an action code, kActionReply for refusals
 * and kActionReplyOk for success. RegisterSessionCommands enters them in the command table under
 * their command words.
 */
#include "service/sessioncommands.h"

#include <cstdio>

#include "common/textutil.h"
#include "common/userrecord.h"
#include "platform/time.h"
#include "service/readerauth.h"
#include "service/readerreply.h"

namespace bvk {

const char* const kHelpText =
    "100 Commands\r\n  HELP\r\n  AUTHINFO [USER name | PASS password]\r\n"
    "  ARTICLE [<id> | number]\r\n  BODY [<id> | number]\r\n  DATE\r\n  GROUP name\r\n"
    "  HEAD [<id> | number]\r\n  LAST\r\n  LIST [ACTIVE pattern | NEWSGROUPS | OVERVIEW.FMT]\r\n"
    "  LISTGROUP [name]\r\n  MODE [READER | SERVER]\r\n"
    "  NEWGROUPS yymmdd hhmmss [GMT] [<pattern>]\r\n"
    "  NEWNEWS name yymmdd hhmmss [GMT] [<pattern>]\r\n  NEXT\r\n  POST\r\n"
    "  STAT [<id> | number]\r\n  QUIT\r\n  XGTITLE [pattern]\r\n  XHDR field [<id> | range]\r\n"
    "  XOVER [range]\r\n  XPATH <id>\r\n.\r\n";

int AuthinfoCommand(Session& session, std::string_view text, CommandOutput& out) {
  // AUTHINFO is refused once the session is ready, so a logged-in client cannot switch users.
  if (session.state != sessionstate::kConnected && session.state != sessionstate::kUserGiven) {
    out.reply = "501 Invalid Command in this state\r\n";
    return kActionReply;
  }
  // 8 is the length of the word "AUTHINFO", so rest starts at the subcommand.
  std::string_view rest = ArgumentAfter(text, 8);
  size_t blank = rest.find_first_of(" \t");
  // A subcommand with no argument, such as a bare "AUTHINFO USER", is a syntax error.
  if (blank == std::string_view::npos) {
    out.reply = reply::kSyntaxError;
    return kActionReply;
  }
  std::string_view sub = rest.substr(0, blank);
  std::string_view argument = ArgumentAfter(rest, blank);
  if (EqualsNoCase(sub, "USER")) {
    session.state = sessionstate::kUserGiven;
    session.userName = CutToField(argument, kSessionUserWidth);
    out.reply = "381 OK -- send PASS now\r\n";
    return kActionReplyOk;
  }
  if (!EqualsNoCase(sub, "PASS")) {
    out.reply = reply::kSyntaxError;
    return kActionReply;
  }
  // PASS before USER fails here, because only USER fills userName.
  if (session.userName.empty()) {
    out.reply = "482 Send USER first\r\n";
    return kActionReply;
  }
  UserRecord record;
  std::string failure;
  if (!AuthenticateUser(session.userName, argument, session.peerAddress, failure, record, false)) {
    // A failure text from AuthenticateUser is sent as the whole reply, and the generic 502 is used
    // only when it gives none.
    out.reply = failure.empty() ? "502 Permission denied\r\n" : failure;
    return kActionReply;
  }
  // An empty access list in the user record leaves the session's existing list in place.
  if (!record.accessList.empty()) session.accessList = record.accessList;
  session.state = sessionstate::kReady;
  out.reply = session.postingAllowed ? "281 Authentication successful (posting allowed) \r\n"
                                     : "281 Authentication successful (no posting)\r\n";
  return kActionReplyOk;
}

int DateCommand(Session&, std::string_view, CommandOutput& out) {
  std::tm t = GmtTime(Now());
  char text[64];
  // tm_year counts from 1900 and tm_mon from zero; for 1998-09-10 08:05:03 GMT the reply is "111
  // 19980910080503".
  std::snprintf(text, sizeof text, "111 %04d%02d%02d%02d%02d%02d\r\n", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  out.reply = text;
  return kActionReplyOk;
}

int ModeCommand(Session& session, std::string_view text, CommandOutput& out) {
  std::string_view arg = ArgumentAfter(text, 4);
  // MODE READER is always accepted; MODE SERVER also needs the session's server-mode right.
  if (EqualsNoCase(arg, "READER")) {
    out.reply = "200 OK\r\n";
    return kActionReplyOk;
  }
  if (!EqualsNoCase(arg, "SERVER")) {
    out.reply = reply::kSyntaxError;
    return kActionReply;
  }
  if (!session.rights.serverModeAllowed) {
    out.reply = "500 Server mode is not allowed\r\n";
    return kActionReply;
  }
  session.serverMode = true;
  out.reply = "200 OK\r\n";
  return kActionReplyOk;
}

int HelpCommand(Session&, std::string_view, CommandOutput& out) {
  out.reply = kHelpText;
  return kActionReplyOk;
}

int SlaveCommand(Session&, std::string_view, CommandOutput& out) {
  out.reply = "202 Command not supported\r\n";
  return kActionReplyOk;
}

void RegisterSessionCommands() {
  RegisterCommand("AUTHINFO", AuthinfoCommand);
  RegisterCommand("DATE", DateCommand);
  RegisterCommand("MODE", ModeCommand);
  RegisterCommand("HELP", HelpCommand);
  RegisterCommand("SLAVE", SlaveCommand);
}

}  // namespace bvk
