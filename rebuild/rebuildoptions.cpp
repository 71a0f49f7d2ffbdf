/*
 * Turns brebuild's arguments into a RebuildOptions and supplies the usage text.
 * ParseRebuildOptions resets the options before it reads anything, so each call starts with every
 * switch off and no list file.
 */
#include "rebuild/rebuildoptions.h"

#include "common/textutil.h"

namespace bvk {

bool ParseRebuildOptions(const std::vector<std::string>& args, RebuildOptions& options) {
  options = RebuildOptions{};
  // Only the first argument is tested for "-?". A later "-?" matches no switch, so after a "-l" it
  // becomes the list file name.
  if (args.empty() || args.front().starts_with("-?")) return false;
  // Member pointers let one loop set any of the seven flags. The texts all differ, so an argument
  // matches at most one of them.
  const std::pair<const char*, bool RebuildOptions::*> switches[] = {
      {"-i", &RebuildOptions::index},      {"-c", &RebuildOptions::catalogs},
      {"-e", &RebuildOptions::expire},     {"-s", &RebuildOptions::statistics},
      {"-d", &RebuildOptions::verbose},    {"-x", &RebuildOptions::conditional},
      {"-y", &RebuildOptions::dump},
  };
  for (const std::string& arg : args) {
    bool matched = false;
    for (const auto& [text, flag] : switches) {
      if (EqualsNoCase(arg, text)) {
        options.*flag = true;
        matched = true;
      }
    }
    if (matched) continue;
    // This is tested only after the exact switches. A bare "-l" leaves the name empty for the next
    // argument to fill, and "-la.txt" sets "a.txt" at once, in either case.
    if (StartsWithNoCase(arg, "-l")) {
      options.groupList = true;
      options.listFile = arg.substr(2);
    } else if (options.groupList) {
      options.listFile = arg;
    }
  }
  return true;
}

std::string UsageText() {
  return "Usage:     brebuild [-i] [-c] [-e] [-s] [-d] [-x] [-y] [-l <filename>]\n\n"
         "Switches:  -i   Rebuild the article index\n"
         "           -c   Rebuild the catalog files\n"
         "           -e   Remove expired articles\n"
         "           -s   Shows database statistics\n"
         "           -d   Shows each group and file instead of dots\n"
         "           -x   Only with old catalogs: converts them, then as -i -c\n"
         "           -y   Checks the order of the article index and ends\n"
         "           -l   Creates a group list with the given file name\n\n";
}

}  // namespace bvk
