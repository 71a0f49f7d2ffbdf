/*
 * Holds the two steps the list cards share: fetching a service's records one request at a time,
 * and turning a save outcome into a message box.
 */
#include "applet/listcards.h"

#include "admindlg/adminchannel.h"
#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

bool LoadRecordsRemote(admin::AdminChannel& channel, std::string_view word,
                       const std::function<RemoteRecord(std::string_view line)>& take) {
  // Records are asked for by number, counting up from 0. Only a kEnd line, a bad line or a missing
  // reply ends the loop.
  for (int n = 0;; ++n) {
    auto reply = channel.Exchange("GETSTREAM " + std::string(word) + " #" + std::to_string(n),
                                  admin::ReplyKind::kLine);
    if (!reply) return false;
    switch (take(*reply)) {
      case RemoteRecord::kTaken: continue;
      case RemoteRecord::kEnd: return true;
      case RemoteRecord::kBad:
        // A line that cannot be parsed closes the session through EndIncompleteSession before
        // failure is returned.
        EndIncompleteSession(channel);
        return false;
    }
  }
}

bool ReportSave(SaveOutcome outcome, const std::string& path, const std::string& name) {
  const unsigned box = ui::kMbOk | ui::kMbIconExclamation;
  switch (outcome) {
    case SaveOutcome::kSaved: return true;
    // No message box is shown for these two outcomes.
    case SaveOutcome::kRefused:
    case SaveOutcome::kLost: return false;
    case SaveOutcome::kUnsafe:
      // Names are passed through PlainText before they reach the message, while the local path
      // goes in as it stands.
      ui::Services().MessageBox(kStrUnsafeField, kStrError, box, {ui::PlainText(name)});
      return false;
    case SaveOutcome::kLocalFailed:
      ui::Services().MessageBox(kStrLocalSaveFailed, kStrError, box, {QString::fromStdString(path)});
      return false;
    case SaveOutcome::kProtectFailed:
      ui::Services().MessageBox(kStrPasswordNotProtected, kStrError, box, {ui::PlainText(name)});
      return false;
  }
  return false;
}

}  // namespace bvk::applet
