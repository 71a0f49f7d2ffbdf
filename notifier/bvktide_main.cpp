// bvktide: the news notifier in the notification area. "bvktide --check" runs one news check
// with the saved settings, prints the new subjects one a line and ends (for scripts and tests).
#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "notifier/articlecache.h"
#include "notifier/newscheck.h"
#include "notifier/tidewellsettings.h"
#include "notifier/tidewellwindow.h"
#include "notifier/tray.h"
#include "platform/profile.h"
#include "platform/x11/display.h"
#include "platform/x11/foreground.h"

namespace {

// Works without QApplication or a display; status 2 when LoadSettings fails, otherwise 0 whatever
// the count.
int CheckOnce() {
  using namespace bvk::tide;
  bvk::Profile profile(ProfilePath());
  TidewellSettings settings;
  if (!LoadSettings(profile, settings)) {
    std::fprintf(stderr, "bvktide: Host and Groups are not set in %s\n", profile.Path().c_str());
    return 2;
  }
  ArticleCache cache(ArticleCache::DefaultDir());
  Headlines headlines;
  // One check at the current time; new subjects collect in headlines, and the count goes to stderr
  // so stdout holds only subjects.
  const int found = CheckNewNews(profile, settings, cache, headlines, std::time(nullptr));
  for (const std::string& h : headlines.Items()) std::printf("%s\n", h.c_str());
  std::fprintf(stderr, "bvktide: %d new\n", found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --check is honoured only as the first argument and runs before any display test, so it works
  // with no display.
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return CheckOnce();
  // Before the application object, which needs a display: the usage is for a terminal.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Usage: bvktide [--check] [Qt options]\n"
                "  --check   run one news check, print the new subjects and end\n"
                "The news notifier of the BRANTOVIK news service; see bvktide(1).\n");
    return 0;
  }
  // When ReportNoDisplay returns true, the program ends with kNoDisplayStatus before QApplication
  // is built.
  if (bvk::ReportNoDisplay("bvktide", "the notifier runs on a desktop; bvktide --check works without one (bvktide(1))",
                           argc, argv))
    return bvk::kNoDisplayStatus;
  QApplication app(argc, argv);
  // The notifier lives in the tray, so closing its last window must not end it; it ends through
  // onQuit.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("bvktide"));
  QApplication::setWindowIcon(bvk::tide::TidewellIcon(false));

  bvk::Profile profile(bvk::tide::ProfilePath());
  // Profile, cache, tray and foreground windows are declared before window and therefore outlive
  // it.
  bvk::tide::ArticleCache cache(bvk::tide::ArticleCache::DefaultDir());
  std::unique_ptr<bvk::IForegroundWindows> windows = bvk::OpenForegroundWindows();
  bvk::tide::QtTray tray;
  bvk::tide::TidewellWindow window(profile, cache, tray, *windows);
  // The absolute path of the running executable.
  window.programPath = QFileInfo(QApplication::applicationFilePath()).absoluteFilePath().toStdString();
  window.onQuit = [] { QApplication::quit(); };
  // A failed Create ends the program with status 0, before the tray is shown.
  if (!window.Create()) return 0;
  tray.Show();
  const int code = QApplication::exec();
  // The tray icon is removed after the event loop returns.
  tray.Hide();
  return code;
}
