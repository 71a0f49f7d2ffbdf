#pragma once
// The command line of brebuild: its options and the usage text.
#include <string>
#include <vector>

namespace bvk {

struct RebuildOptions {
  bool index = false;        // -i
  bool catalogs = false;     // -c
  bool expire = false;       // -e
  bool statistics = false;   // -s
  bool verbose = false;      // -d
  bool conditional = false;  // -x
  bool dump = false;         // -y
  bool groupList = false;    // -l
  std::string listFile;

  // The options that change the database and so need it offline.
  bool ChangesDatabase() const { return index || catalogs || expire || conditional; }
  // The options that run the walk.
  bool Walks() const { return index || catalogs || expire || statistics; }
  // The options under which the walk parses, lists and deletes.
  bool Rewrites() const { return index || catalogs || expire; }
};

// False when the usage is asked for: no argument, or a first one that begins with "-?".
// Options compare ignoring case; "-l" takes the rest of its argument as the list file, and
// once a "-l" was seen any other argument replaces the name (before it, others are ignored).
bool ParseRebuildOptions(const std::vector<std::string>& args, RebuildOptions& options);

std::string UsageText();

}  // namespace bvk
