#pragma once
// What the six cards of the applet's sheet share: their sheet, the session of the operation
// under way, the settings being edited, and the rule for a store request's reply.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "applet/indexcard.h"
#include "applet/listcards.h"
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
  // Saves the card's record list when it holds changes: remotely through the session, else into
  // the file at `path`; false, reported, when not everything was saved.
  template <class R>
  bool SaveRecordList(RecordListModel<R>& model, const std::string& path);
  // Runs the command through the sheet's help.
  void EvCommand(int id, ui::Notify notify) override;
  // A command is one step of the user's: once it has run, a session that ended meanwhile has
  // brought the whole sheet back to this machine's data.
  void Dispatch(int id, ui::Notify notify) override;
};

template <class R>
bool AppletCard::SaveRecordList(RecordListModel<R>& model, const std::string& path) {
  if (!Dirty()) return true;
  std::string name;
  SaveOutcome outcome;
  if (admin::AdminChannel* session = Session()) {
    outcome = model.SaveRemote([&](const std::string& line, const std::string& what) {
      name = what;
      return Store(*session, line, QString::fromStdString(what));
    });
  } else {
    outcome = model.SaveLocal(&name);
  }
  if (!ReportSave(outcome, path, name)) return false;
  StoreDirty(false);
  return true;
}

}  // namespace bvk::applet
