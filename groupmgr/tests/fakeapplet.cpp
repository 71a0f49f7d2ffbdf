// A stand-in for libbvkctl.so: CPlApplet records each message, DBLCLK runs a modal sheet (a
// dialog that closes itself at once when auto-close is on), and BvkCtlActiveSheet hands the
// open sheet to the host.
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <string>

namespace {
std::string gCalls;
bool gAutoClose = true;
QPointer<QDialog> gSheet;
}  // namespace

extern "C" __attribute__((visibility("default"))) long CPlApplet(void*, unsigned message, long, long param2) {
  if (!gCalls.empty()) gCalls += ",";
  gCalls += std::to_string(message);
  switch (message) {
    case 1: return 1;  // INIT
    case 2: return 1;  // GETCOUNT
    case 8:            // NEWINQUIRE: the host gives room for the record
      if (param2 == 0) return 1;
      return 0;
    case 5: {  // DBLCLK
      QDialog sheet;
      sheet.setWindowTitle("BRANTOVIK NNTP Server -- <Local system>");
      gSheet = &sheet;
      if (gAutoClose) QTimer::singleShot(0, &sheet, &QDialog::reject);
      sheet.exec();
      return 0;
    }
    default: return 0;
  }
}

extern "C" __attribute__((visibility("default"))) void* BvkCtlActiveSheet() { return gSheet.data(); }
extern "C" __attribute__((visibility("default"))) const char* FakeAppletCalls() { return gCalls.c_str(); }
extern "C" __attribute__((visibility("default"))) void FakeAppletReset(int autoClose) {
  gCalls.clear();
  gAutoClose = autoClose != 0;
}
