/*
 * Writes the notifier's desktop autostart entry once, in an "autostart" directory beside the
 * parent of UserConfigDir(). QuotedExec escapes the program path for the Exec key;
 * InstallAutostart builds the entry text and writes it atomically with mode 0644.
 */
#include "notifier/autostart.h"

#include "platform/fs.h"
#include "platform/profile.h"

namespace bvk::tide {

namespace {

// Exec= quoting of the desktop entry format: the path in double quotes with its specials escaped.
std::string QuotedExec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\') {
      // A backslash becomes four in the file: one level for the quoted Exec argument, one for the
      // entry's string escaping.
      out += "\\\\\\\\";
      continue;
    }
    // Quote, backtick and dollar get one escaped backslash before them: /a$b becomes "/a\\$b" in
    // the file.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    // A '%' is doubled so it is not read as a field code.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string AutostartEntryPath() { return JoinPath(JoinPath(DirName(UserConfigDir()), "autostart"), "bvktide.desktop"); }

bool InstallAutostart(const std::string& programPath) {
  const std::string path = AutostartEntryPath();
  // An empty program path is refused as well, so no entry with an empty Exec is written.
  if (PathExists(path) || programPath.empty()) return false;
  if (!MakeDirectories(DirName(path))) return false;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=BRANTOVIK Tidewell\n"
      "Comment=Announces new articles of a newsgroup\n"
      "Exec=" + QuotedExec(programPath) + "\n"
      "Icon=bvktide\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomic(path, entry, 0644);
}

}  // namespace bvk::tide
