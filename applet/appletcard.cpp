/*
 * Gives the sheet's cards their shared helpers: the sheet is found by casting the card's owner,
 * and the session comes from that sheet or, with no sheet, from the open socket. Store turns the
 * reply to one store request into stored, lost or refused. Dispatch wraps each command in the
 * sheet's Command guard, so a session that ended meanwhile returns the sheet to local data once
 * the command is done.
 */
#include "applet/appletcard.h"

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

BrantovikDlg* AppletCard::Sheet() const { return dynamic_cast<BrantovikDlg*>(Owner()); }

admin::AdminChannel* AppletCard::Session() const {
  BrantovikDlg* sheet = Sheet();
  return sheet ? sheet->Channel() : admin::AdminSocket();
}

ServiceSettings& AppletCard::Values() const { return State().settings; }

StoreResult AppletCard::Store(admin::AdminChannel& channel, const std::string& line, const QString& what) {
  auto reply = channel.Exchange(line, admin::ReplyKind::kPiece);
  if (!reply) return StoreResult::kLost;
  if (reply->starts_with("200")) return StoreResult::kStored;
  // Trailing CR and LF are cut so the refusal box shows the service's text without empty lines.
  std::string text = *reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ui::Services().MessageBox(kStrRefused, kStrError, ui::kMbOk | ui::kMbIconExclamation,
                            {ui::PlainText(what), ui::PlainText(text)});
  return StoreResult::kRefused;
}

void AppletCard::EvCommand(int id, ui::Notify notify) { TIndexCard::EvCommand(id, notify); }

void AppletCard::Dispatch(int id, ui::Notify notify) {
  BrantovikDlg* sheet = Sheet();
  if (!sheet) {
    EvCommand(id, notify);
    return;
  }
  // The guard lives to the end of the function, so its return to local data runs after EvCommand,
  // not before it.
  BrantovikDlg::Command command(*sheet);
  EvCommand(id, notify);
}

}  // namespace bvk::applet
