// Admission rights, the greeting, the Properties command and the tray menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/feedrecord.h"
#include "platform/fs.h"
#include "service95/access95.h"
#include "service95/controlprogram.h"
#include "service95/tray95.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(Access95Test, FourRightsComeFromTheClientEntry) {
  struct Case {
    uint32_t flags;
    bool posting, login, serverMode, create;
  };
  // Each row adds its flags to kClient and gives the four rights Rights95 should yield; the bare
  // client entry allows posting and server mode and needs no login.
  const Case cases[] = {
      {0, true, false, true, false},
      {feedflags::kNoPosting, false, false, true, false},
      {feedflags::kLogin, true, true, true, false},
      {feedflags::kModeReader, true, false, false, false},
      {feedflags::kCreateGroups, true, false, true, true},
      // Subgroups only and no header check are not taken.
      {feedflags::kSubgroupsOnly | feedflags::kNoHeaderCheck, true, false, true, false},
  };
  for (const Case& c : cases) {
    FeedRecord entry;
    entry.flags = feedflags::kClient | c.flags;
    ClientRights r = Rights95(entry);
    EXPECT_EQ(r.postingAllowed, c.posting) << c.flags;
    EXPECT_EQ(r.loginRequired, c.login) << c.flags;
    EXPECT_EQ(r.serverModeAllowed, c.serverMode) << c.flags;
    EXPECT_EQ(r.createGroups, c.create) << c.flags;
    // These two stay false in every row, even the last, where both of their flags are set.
    EXPECT_FALSE(r.subgroupsOnly) << c.flags;
    EXPECT_FALSE(r.noHeaderCheck) << c.flags;
  }
}

TEST(Access95Test, GreetingTellsTheRights) {
  const std::string date = "Mon, 01 Jun 20  12:00:00 +0000";
  const std::string middle = " BRANTOVIK NNTP-Server (v1.00.04) for Windows 95 ready at " + date;
  Session s;
  // Default ClientRights give code 200 with posting allowed; with designated initialisers, fields
  // left out keep their defaults.
  ApplyClientRights(s, ClientRights{});
  EXPECT_EQ(FormatGreeting95(s, date), "200" + middle + " (posting allowed)\r\n");
  ApplyClientRights(s, ClientRights{.postingAllowed = false});
  EXPECT_EQ(FormatGreeting95(s, date), "201" + middle + " (no posting)\r\n");
  ApplyClientRights(s, ClientRights{.loginRequired = true, .postingAllowed = false});
  // With a login required the note speaks of authentication, not of posting, and the code stays
  // 201 because posting is off.
  EXPECT_EQ(FormatGreeting95(s, date), "201" + middle + " (authentication required)\r\n");
  // Applying rights leaves the session in the connected state.
  EXPECT_EQ(s.state, sessionstate::kConnected);
}

TEST(ControlProgramTest, StartsBvkctlBesideTheProgramOrSaysItIsMissing) {
  testing::TestRoot root;
  std::string started, said;
  // The start seam records the path and returns pid 4242 without starting anything; the say seam
  // keeps the message for the user.
  ControlProgramSeams seams{[&](const std::string& path, std::shared_ptr<std::atomic<bool>>) {
                              started = path;
                              return pid_t(4242);
                            },
                            [&](const std::string& text) { said = text; }, nullptr, nullptr};
  // With no bvkctl in the folder, Show fails, starts nothing, and its message names the full path
  // it looked for.
  EXPECT_FALSE(ControlProgram(root.Path(), seams).Show());
  EXPECT_TRUE(started.empty());
  EXPECT_NE(said.find(root.Path() + "/bvkctl"), std::string::npos) << said;

  said.clear();
  const std::string program = root.Path() + "/bvkctl";
  root.WriteFile("/bvkctl", "#!/bin/sh\n");
  // A file without execute bits is refused as well; after chmod 0755, the same folder starts it.
  EXPECT_FALSE(ControlProgram(root.Path(), seams).Show()) << "not executable";
  chmod(program.c_str(), 0755);
  EXPECT_TRUE(ControlProgram(root.Path(), seams).Show());
  EXPECT_EQ(started, program);
}

// While the sheet it started runs, Properties raises it and starts no second one; once it has
// ended, Properties starts it again.
TEST(ControlProgramTest, ASecondPropertiesRaisesTheRunningSheet) {
  testing::TestRoot root;
  root.WriteFile("/bvkctl", "#!/bin/sh\n");
  chmod((root.Path() + "/bvkctl").c_str(), 0755);
  int starts = 0;
  std::vector<pid_t> raised;
  std::shared_ptr<std::atomic<bool>> running;
  // The start seam keeps the running flag it is given, so the test can mark the sheet as ended,
  // and hands out pids 101, 102 and so on.
  ControlProgram control(root.Path(), {[&](const std::string&, std::shared_ptr<std::atomic<bool>> flag) {
                                         running = flag;
                                         return pid_t(100 + ++starts);
                                       },
                                       [](const std::string&) {}, [&](pid_t pid) { raised.push_back(pid); }, nullptr});
  EXPECT_TRUE(control.Show());
  EXPECT_TRUE(control.Show());  // still settling: neither a second start nor a signal
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(raised.empty());
  // Once kControlProgramSettling has passed, Show signals the running sheet's pid, 101, through
  // the raise seam instead of starting another.
  std::this_thread::sleep_for(kControlProgramSettling);
  EXPECT_TRUE(control.Show());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(raised, std::vector<pid_t>{101});
  *running = false;  // the sheet was closed
  // With the flag cleared, the sheet counts as ended, so this Show starts a second one.
  EXPECT_TRUE(control.Show());
  EXPECT_EQ(starts, 2);
}

// A sheet open on the desktop, however it was started, comes to the front: nothing is started.
TEST(ControlProgramTest, AnOpenSheetIsBroughtToTheFrontInsteadOfStarted) {
  testing::TestRoot root;
  root.WriteFile("/bvkctl", "#!/bin/sh\n");
  chmod((root.Path() + "/bvkctl").c_str(), 0755);
  int starts = 0;
  bool open = true;
  // The last seam tells whether a sheet window is open; while it says true, Show succeeds without
  // a start.
  ControlProgramSeams seams{[&](const std::string&, std::shared_ptr<std::atomic<bool>>) { return pid_t(100 + ++starts); },
                            [](const std::string&) {}, nullptr, [&] { return open; }};
  ControlProgram control(root.Path(), seams);
  EXPECT_TRUE(control.Show());
  EXPECT_EQ(starts, 0);
  open = false;
  EXPECT_TRUE(control.Show());
  EXPECT_EQ(starts, 1);
  // Accepted are the plain server title and the server title with a host in angle brackets;
  // rejected are another program's title, an empty title and a numbered one.
  for (const char* title : {"BRANTOVIK NNTP-Server", "BRANTOVIK NNTP Server -- <local>",
                            "BRANTOVIK NNTP Server -- <news.example.org>"})
    EXPECT_TRUE(IsControlSheetTitle(title)) << title;
  for (const char* title : {"BRANTOVIK Newsgroup-Manager -- <local>", "", "BRANTOVIK NNTP-Server (2)"})
    EXPECT_FALSE(IsControlSheetTitle(title)) << title;
}

TEST(ControlProgramTest, StartDetachedRunsTheProgramAndSeesItEnd) {
  testing::TestRoot root;
  const std::string mark = root.Path() + "/ran";
  root.WriteFile("/prog", "#!/bin/sh\ntouch '" + mark + "'\n");
  const std::string program = root.Path() + "/prog";
  chmod(program.c_str(), 0755);
  auto running = std::make_shared<std::atomic<bool>>(true);
  // StartDetached returns a positive pid and clears the shared flag once the script has ended; the
  // loop polls every 10 ms, at most 3000 times.
  ASSERT_GT(StartDetached(program, running), 0);
  for (int i = 0; i < 3000 && (!PathExists(mark) || *running); ++i) usleep(10000);  // up to 30 s
  EXPECT_TRUE(PathExists(mark));
  EXPECT_FALSE(*running);
  // A missing program gives -1, here with no flag passed.
  EXPECT_EQ(StartDetached(root.Path() + "/missing"), -1);
}

TEST(Tray95Test, MenuHasPropertiesAndStopAndNoTrayOffscreen) {
  // The offscreen platform has no system tray, so the icon is not shown but the menu still works.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "tray";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  int properties = 0, stops = 0;
  Tray95 tray([&] { ++properties; }, [&] { ++stops; });
  EXPECT_FALSE(tray.Shown());
  auto actions = tray.Menu().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text().toStdString(), "&Properties");
  EXPECT_EQ(actions[1]->text().toStdString(), "&Stop NNTP server");
  // Each action calls only its own callback: Stop first, then Properties, once each.
  actions[1]->trigger();
  EXPECT_EQ(stops, 1);
  actions[0]->trigger();
  EXPECT_EQ(properties, 1);
  tray.SetBusy(true);  // no icon: nothing to change, nothing breaks
  // TrayIcon still yields a non-null busy icon with no tray present.
  EXPECT_FALSE(TrayIcon(true).isNull());
}

}  // namespace
}  // namespace bvk
