// The manager's tree over a large catalog: one hierarchy of N groups (default 30000) below
// comp.big, read as a level by the local source and filled into the tree by expanding it.
// Usage: groupmgr_bench [groups]
#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/catalog.h"
#include "common/settings.h"
#include "groupmgr/groupclient.h"
#include "groupmgr/groupsource.h"
#include "platform/fs.h"

using namespace bvk;

int main(int argc, char** argv) {
  const int groups = argc > 1 ? std::atoi(argv[1]) : 30000;
  // mkdtemp replaces the XXXXXX in place, so dir then names the new directory. The environment
  // variables set next point at that directory too.
  char dir[] = "/tmp/bvk-groupbench.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  ::setenv("BRANTOVIK_ROOT", dir, 1);
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  // Uses the offscreen platform unless the caller chose one, so the tree can be built without a
  // display.
  if (!::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ServiceSettings s = *Settings();
  s.GroupPath = std::string(dir) + "/groups";
  s.ConfigPath = std::string(dir) + "/etc";
  MakeDirectories(s.GroupPath);
  MakeDirectories(s.ConfigPath);
  ReplaceSettings(s);
  WriteParameters();

  std::string bytes;
  for (int i = 0; i < groups; ++i) {
    GroupRecord r;
    char name[64];
    std::snprintf(name, sizeof name, "comp.big.g%06d", i);
    r.name = name;
    r.flags = groupflags::kNewsgroup;
    auto enc = EncodeGroupRecord(r);
    bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  }
  // Writes the whole hierarchy as one catalog file. The zero-padded numbers keep the names in
  // rising order.
  WriteFileAtomic(s.GroupPath + "/comp.cat", bytes);

  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); };
  groupmgr::LocalGroupSource source;
  std::vector<groupmgr::GroupChild> children;
  auto t0 = Clock::now();
  // This level read is timed alone, before QApplication or any widget exists.
  source.Children("comp.big", GroupRecord{}, children);
  std::printf("level read: %zu groups in %.1f ms\n", children.size(), ms(t0));

  // The QApplication is created before the client's widgets, which need it.
  QApplication app(argc, argv);
  t0 = Clock::now();
  groupmgr::TGroupClient client;
  // The first child of the root is taken to be comp, and its first child comp.big. Expanding each
  // fills its children, and childCount then gives the filled level.
  QTreeWidgetItem* comp = client.RootItem()->child(0);
  comp->setExpanded(true);
  comp->child(0)->setExpanded(true);
  std::printf("tree opened and filled: %d items in %.1f ms\n", comp->child(0)->childCount(), ms(t0));
  std::filesystem::remove_all(dir);
  return 0;
}
