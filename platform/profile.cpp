/*
 * Reads and writes INI-style files line by line with no cache: each Get reads the whole file
 * again, and GetString and GetInt build on Get. Write takes a lock file beside the profile,
 * rereads it, copies its lines with the one key replaced, added or dropped, and hands the new text
 * to WriteFileAtomic. The helpers split lines, recognise headers and key lines, and find per-user
 * directories from XDG variables, HOME or the password database.
 */
#include "platform/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/fs.h"
#include "platform/text.h"

namespace bvk {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Drops one trailing '\r' per line, and a final newline adds no empty line: "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Only text up to the first ']' counts: "[ Net ] x" gives "Net".
  return Trim(line.substr(1, close - 1));
}

// Key and value of a "key=value" line.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; an empty key makes it no
  // key line.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

std::string Home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string XdgDir(const char* variable, const char* fallback) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg) return JoinPath(xdg, "brantovik");
  return JoinPath(JoinPath(Home(), fallback), "brantovik");
}

}  // namespace

std::optional<std::string> Profile::Get(std::string_view section, std::string_view key) const {
  std::optional<std::string> text = ReadWholeFile(path_, FollowLinks::kYes);
  if (!text) return std::nullopt;
  bool inSection = false;
  for (const std::string& line : Lines(*text)) {
    if (auto name = SectionOf(line)) {
      // Each header of the section's name reopens it, so repeated sections are searched too; the
      // first matching key in file order wins.
      inSection = EqualsNoCase(*name, section);
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyOf(line, k, v) && EqualsNoCase(k, key)) return std::string(v);
  }
  return std::nullopt;
}

std::string Profile::GetString(std::string_view section, std::string_view key, std::string_view dflt) const {
  std::optional<std::string> v = Get(section, key);
  return v ? *v : std::string(dflt);
}

long Profile::GetInt(std::string_view section, std::string_view key, long dflt) const {
  std::optional<std::string> v = Get(section, key);
  if (!v) return dflt;
  std::string_view s = Trim(*v);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  long n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    if (n > 100000000000L) break;  // far beyond any setting; keeps the sum from overflowing
    n = n * 10 + (c - '0');
  }
  // Example: " -12kg" gives -12, "+7" gives 7 and "abc" gives 0.
  return negative ? -n : n;
}

bool Profile::Write(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  auto bad = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  // A line break or NUL would split or cut the line, and '=' in a key would move the split point,
  // so such writes fail before the file is touched.
  if (bad(section) || bad(key) || key.find('=') != std::string_view::npos || (value && bad(*value))) return false;
  const std::string dir = DirName(path_);
  if (!dir.empty() && !MakeDirectories(dir)) return false;
  FileLock lock(path_ + ".lock");
  if (!lock.Locked()) return false;
  std::vector<std::string> lines;
  if (std::optional<std::string> text = ReadWholeFile(path_, FollowLinks::kYes)) lines = Lines(*text);

  const std::string entry = value ? std::string(key) + "=" + std::string(*value) : std::string();
  bool inSection = false, found = false, done = false;
  size_t sectionEnd = 0;  // where a new key of the section goes: after its last non-empty line
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (auto name = SectionOf(line)) {
      // Once the key is handled, later headers of that name are not reentered; until then each
      // matching header restarts the section and moves sectionEnd, so an added key goes into the
      // last section of that name.
      inSection = !done && EqualsNoCase(*name, section);
      if (inSection) {
        found = true;
        out.push_back(line);
        sectionEnd = out.size();
        continue;
      }
    } else if (inSection) {
      std::string_view k, v;
      if (KeyOf(line, k, v) && EqualsNoCase(k, key)) {
        // A nullopt value drops the line; done leaves later duplicates of the key as they are.
        if (value) out.push_back(entry);
        done = true;
        inSection = false;
        sectionEnd = 0;
        continue;
      }
      out.push_back(line);
      // Blank lines do not move sectionEnd: for "[a]\nx=1\n\n[b]" a new key of a lands after
      // "x=1", before the blank line.
      if (!Trim(line).empty()) sectionEnd = out.size();
      continue;
    }
    out.push_back(line);
  }
  if (!done && value) {
    if (found) {
      out.insert(out.begin() + static_cast<long>(sectionEnd), entry);
    } else {
      // A new section gets one blank separator line first, unless the file already ends with a
      // blank line.
      if (!out.empty() && !Trim(out.back()).empty()) out.emplace_back();
      out.push_back("[" + std::string(section) + "]");
      out.push_back(entry);
    }
  }
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return WriteFileAtomic(path_, text, mode_);
}

std::string UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace bvk
