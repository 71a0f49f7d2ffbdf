#pragma once
// What the six cards of the applet's sheet share: their sheet, the session of the operation
// under way, the settings being edited, and the rule for a store request's reply.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "applet/indexcard.h"
#include "applet/recordlist.h"
#include "common/settings.h"

namespace bvk::admin {
class AdminChannel;
}

namespace bvk::applet {

class BrantovikDlg;

class AppletCard : public TIndexCard {
 public:
  using TIndexCard::TIndexCard;

 protected:
  BrantovikDlg* Sheet() const;
  // The session for this card's exchanges: the one fixed by the sheet's load or save, or the
  // open one; null in local mode.
  admin::AdminChannel* Session() const;
  ServiceSettings& Values() const;
  // Sends a store request ("PUTSTREAM USER EDIT|..."); a reply that does not begin "200" is a
  // refusal, which is shown with `what`.
  StoreResult Store(admin::AdminChannel& channel, const std::string& line, const QString& what);
  // Runs the command through the sheet's help.
  void EvCommand(int id, ui::Notify notify) override;
};

}  // namespace bvk::applet
