// brebuild: the offline rebuild utility of the article database.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rebuild/rebuildmain.h"

int main(int argc, char** argv) {
  // A write past a file size cap then fails like one to a full disk, and the run says so.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return bvk::RebuildMain(args, [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
}
