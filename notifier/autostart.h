#pragma once
// The notifier's start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/bvktide.desktop) naming the program, written once. An existing
// entry is left as it is; the program itself is never copied.
#include <string>

namespace bvk::tide {

// The entry's path.
std::string AutostartEntryPath();
// True when it wrote the entry; false when one exists already or it could not be written.
bool InstallAutostart(const std::string& programPath);

}  // namespace bvk::tide
