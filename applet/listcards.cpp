#include "applet/listcards.h"

#include "applet/appletstrings.h"
#include "uikit/plaintext.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

bool ReportSave(SaveOutcome outcome, const std::string& path, const std::string& name) {
  const unsigned box = ui::kMbOk | ui::kMbIconExclamation;
  switch (outcome) {
    case SaveOutcome::kSaved: return true;
    case SaveOutcome::kRefused:
    case SaveOutcome::kLost: return false;
    case SaveOutcome::kUnsafe:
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
