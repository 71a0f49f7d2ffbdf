/*
 * Implements the control-panel entry point. CPlApplet answers each protocol message with a fixed
 * value, fills the information record on CPL_NEWINQUIRE and runs the property sheet on CPL_DBLCLK.
 * RunSheet records the running sheet in a guarded pointer and clears it when the dialog returns,
 * so BvkCtlActiveSheet gives null outside that span. Every message first registers the applet
 * strings.
 */
#include "applet/cplapplet.h"

#include <QApplication>
#include <QPointer>

#include <cstring>
#include <memory>

#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

using bvk::applet::BrantovikDlg;

namespace {

// A function-local static, so the pointer exists on first use; QPointer also turns null by itself
// if the sheet is destroyed elsewhere.
QPointer<BrantovikDlg>& ActiveSheet() {
  static QPointer<BrantovikDlg> sheet;
  return sheet;
}

void CopyText(char* out, size_t size, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Copies at most size - 1 bytes so the terminator always fits: for size 32 and 40 bytes of text,
  // 31 bytes are copied and out[31] becomes '\0'. size must be at least 1.
  const size_t n = std::min(size - 1, static_cast<size_t>(bytes.size()));
  std::memcpy(out, bytes.constData(), n);
  out[n] = '\0';
}

void FillInfo(NEWCPLINFO& info) {
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;
  info.hIcon = 1;
  CopyText(info.szName, sizeof info.szName, "BRANTOVIK");
  // The description strings 4099 and 4100 are not in the table: the text stays empty.
  CopyText(info.szInfo, sizeof info.szInfo, bvk::ui::Str(bvk::ui::HasStr(4099) ? 4099 : 4100));
}

void RunSheet(const char* connection) {
  std::unique_ptr<QApplication> own;
  // A host that already has a QApplication (bvkctl creates one before CPL_DBLCLK) keeps it; only
  // otherwise is one created here, owned by `own` and destroyed after the sheet when RunSheet
  // returns.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    static int argc = 1;
    static char name[] = "bvkctl";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  {
    auto sheet = std::make_unique<BrantovikDlg>(nullptr, connection);
    sheet->AddCards();
    // Inside another program (the newsgroup manager) the sheet leaves that program's windows
    // usable; the program raises the sheet rather than opening a second one.
    if (!own) sheet->setWindowModality(Qt::NonModal);
    ActiveSheet() = sheet.get();
    bvk::ui::Services().RunDialog(*sheet);
  }
  // Reset after the inner block, so the sheet is already destroyed when callers of
  // BvkCtlActiveSheet see null.
  ActiveSheet() = nullptr;
}

}  // namespace

long CPlApplet(void*, unsigned message, long p1, long p2) {
  bvk::applet::AddAppletStrings();
  switch (message) {
    case CPL_INIT: return 1;
    case CPL_GETCOUNT: return 1;
    case CPL_INQUIRE: return 0;
    case CPL_SELECT: return 1;
    case CPL_DBLCLK: RunSheet(reinterpret_cast<const char*>(p1)); return 0;
    case CPL_STOP: return 1;
    case CPL_EXIT: return 0;
    case CPL_NEWINQUIRE:
      if (p2) FillInfo(*reinterpret_cast<NEWCPLINFO*>(p2));
      return 0;
    default: return 0;
  }
}

void* BvkCtlActiveSheet() { return ActiveSheet().data(); }
