/*
 * Keeps each hive as a REGEDIT4 text file, parsed into a Model of keys that hold named values in
 * stored order. Every read (Open, the queries, the enumerations, HiveSnapshot) loads and parses
 * the whole file again through Load. Every change goes through Mutate: it takes a process mutex
 * and a file lock, reloads the current file, applies a change function to the model and writes the
 * serialized model back atomically. A hive that exists but cannot be read or parsed loads as empty
 * and is never overwritten. HiveSnapshot copies one load into KeyValues lists for readers that
 * need a single consistent state.
 */
#include "platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "platform/fs.h"
#include "platform/root.h"
#include "platform/text.h"

namespace bvk {

namespace {

// One named value; the empty name is the key's default value, which Serialize writes as "@".
struct Value {
  std::string name;
  RegValue value;
};

// The path keeps the spelling it was first written with; every lookup compares it without regard
// to case.
struct Key {
  std::string path;  // below the hive root, "\"-separated, no leading or trailing "\"
  std::vector<Value> values;
};

// Keys in file order. A hand-edited file may leave out a parent's section, so a key can exist only
// through a key below it.
struct Model {
  std::vector<Key> keys;
};

// True when `path` lies strictly below `parent`; the empty parent is the hive root.
bool IsBelow(std::string_view path, std::string_view parent) {
  // Example: "a\b" is below "a" (3 > 1, path[1] is '\', prefix equal), but "ab" is not, because
  // path[1] is 'b'.
  if (parent.empty()) return !path.empty();
  return path.size() > parent.size() && path[parent.size()] == '\\' &&
         EqualsNoCase(path.substr(0, parent.size()), parent);
}

bool HasLineBreakOrNul(std::string_view s) {
  // The view is given length 3 so that the NUL is part of the set; a bare "\r\n\0" literal would
  // end at the NUL.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Drops empty components, so "\a\\b\" is "a\b"; nullopt for names a hive line cannot hold.
std::optional<std::string> NormalizePath(std::string_view path) {
  // The loop runs while start <= size so the component after the last backslash is taken. Example:
  // "\a\\b\" yields the components "", "a", "", "b" and "", which gives "a\b". Empty input gives
  // "", the hive root.
  if (HasLineBreakOrNul(path)) return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

const char* RootName(Hive hive) {
  return hive == Hive::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Linear search for the first section whose path matches without case. The pointer goes stale
// after any push_back on m.keys.
Key* FindKey(Model& m, std::string_view path) {
  for (auto& k : m.keys)
    if (EqualsNoCase(k.path, path)) return &k;
  return nullptr;
}

// A key exists when it has a section or a key below it has one (hand-edited files may
// leave parents out); the root always exists.
bool KeyExists(const Model& m, std::string_view path) {
  if (path.empty()) return true;
  for (const auto& k : m.keys)
    if (EqualsNoCase(k.path, path) || IsBelow(k.path, path)) return true;
  return false;
}

// Example: "a\b\c" adds "a" and "a\b" when they are absent, then "a\b\c". The returned reference
// holds only until the next key is added.
Key& EnsureKey(Model& m, std::string_view path) {
  // Parents first, so the file reads top-down like the tree.
  for (size_t pos = path.find('\\'); pos != std::string_view::npos; pos = path.find('\\', pos + 1))
    if (!FindKey(m, path.substr(0, pos))) m.keys.push_back({std::string(path.substr(0, pos)), {}});
  if (Key* k = FindKey(m, path)) return *k;
  m.keys.push_back({std::string(path), {}});
  return m.keys.back();
}

// ---- REGEDIT4 text ----

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a line of a hive cannot be read; empty when it can.
using LineProblem = std::string;

// Reads a quoted string at s[pos] (the opening quote); pos ends after the closing quote. Only
// the two escapes that the writer makes are known: another one is a mistake of the hand that
// wrote it ("C:\temp"), not a character to guess.
LineProblem ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return "a quote expected";
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return {};
    }
    if (c == '\\') {
      // A backslash at the very end of the line leaves the loop and reports the missing closing
      // quote.
      if (++pos >= s.size()) break;
      c = s[pos];
      if (c != '\\' && c != '"') return std::string("unknown escape \\") + c;
    }
    out += c;
  }
  return "missing closing quote";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What stands after a value's data: nothing, or the reason.
LineProblem TrailingText(std::string_view rest) {
  // Trailing blanks get their own message so that a hand editor knows what to remove. Any text
  // after the data is refused.
  if (rest.empty()) return {};
  if (rest.find_first_not_of(" \t") == std::string_view::npos) return "trailing blank after the value";
  return "text after the value";
}

// Blank or empty input is an empty byte list. Otherwise the input must be pairs of exactly two hex
// digits separated by commas, with blanks allowed around them. Example: "01, ff" gives 0x01 0xff.
// "1,2" fails at the ',' in the digit pair, and a trailing comma fails because no pair follows it.
bool ParseHexBytes(std::string_view s, std::string& out) {
  out.clear();
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
  };
  skipBlanks();
  if (pos == s.size()) return true;
  for (;;) {
    skipBlanks();
    if (pos + 2 > s.size()) return false;
    int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    pos += 2;
    skipBlanks();
    if (pos == s.size()) return true;
    if (s[pos++] != ',') return false;
  }
}

LineProblem ParseData(std::string_view s, RegValue& v) {
  if (!s.empty() && s.front() == '"') {
    size_t pos = 0;
    v.type = kRegSz;
    if (LineProblem p = ParseQuoted(s, pos, v.data); !p.empty()) return p;
    return TrailingText(s.substr(pos));
  }
  if (s.substr(0, 6) == "dword:") {
    std::string_view digits = s.substr(6);
    size_t end = 0;
    while (end < digits.size() && HexDigit(digits[end]) >= 0) ++end;
    // Exactly eight hex digits followed by more text is reported as trailing text. Example:
    // "dword:0000000a ;x" gives "text after the value", but "dword:123456789" stops at nine digits
    // and gets the digit-count message.
    if (end == 8 && end < digits.size()) return TrailingText(digits.substr(end));
    if (end != 8 || digits.size() != 8) return "a dword needs exactly 8 hex digits";
    uint32_t n = 0;
    for (char c : digits) n = n * 16 + uint32_t(HexDigit(c));
    // DwordValue stores the number as four little-endian bytes.
    v = DwordValue(n);
    return {};
  }
  if (s.substr(0, 4) == "hex:") {
    v.type = kRegBinary;
    if (!ParseHexBytes(s.substr(4), v.data)) return "hex data is no list of hex bytes";
    return {};
  }
  if (s.substr(0, 4) == "hex(") {
    size_t close = s.find("):");
    // close == 4 is "hex():", which has no type digits. Example: "hex(7):00" gives type 7 with one
    // zero byte.
    if (close == std::string_view::npos || close == 4) return "hex(type): without its type";
    uint32_t type = 0;
    for (char c : s.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) return "hex(type): without its type";
      type = type * 16 + uint32_t(d);
    }
    if (!ParseHexBytes(s.substr(close + 2), v.data)) return "hex data is no list of hex bytes";
    v.type = type;
    // Text kept as bytes carries its NUL.
    if (type == kRegSz) {
      if (v.data.empty() || v.data.back() != '\0') return "text kept as bytes without its closing NUL";
      v.data.pop_back();
      if (v.data.find('\0') != std::string::npos) return "text kept as bytes holds a NUL";
    }
    return {};
  }
  if (s.empty()) return "no value after '='";
  return "unknown kind of value (a quoted text, dword:, hex: or hex(type): expected)";
}

struct ParseProblem {
  size_t line = 0;  // 1-based
  std::string reason;
};

// On failure `m` may be partly filled, so the caller must discard it (Load clears it). The first
// line must be exactly REGEDIT4 once a trailing '\r' is stripped.
bool Parse(Hive hive, std::string_view text, Model& m, ParseProblem& problem) {
  // Each line with the number of the file's line it starts on.
  std::vector<std::pair<std::string, size_t>> lines;
  size_t start = 0, number = 0;
  while (start < text.size()) {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Long hex data may continue on the next line after a trailing backslash.
    if (!lines.empty() && !lines.back().first.empty() && lines.back().first.back() == '\\' &&
        lines.back().first.find("=hex") != std::string::npos) {
      lines.back().first.pop_back();
      size_t first = line.find_first_not_of(" \t");
      lines.back().first += first == std::string::npos ? "" : line.substr(first);
    } else {
      lines.emplace_back(std::move(line), number);
    }
    start = end + 1;
  }
  auto fail = [&](size_t line, std::string reason) {
    problem = {line, std::move(reason)};
    return false;
  };
  // Empty text produces no lines, since the split loop runs only while start < size.
  if (lines.empty()) return fail(1, "the file is empty (its first line must be REGEDIT4)");
  if (lines[0].first != "REGEDIT4") return fail(1, "the first line is not REGEDIT4");
  const std::string root = RootName(hive);
  Key* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i].first;
    const size_t at = lines[i].second;
    // Blank lines are skipped, and so are comments, which count only when ';' is in the first
    // column.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        const size_t last = line.find_last_not_of(" \t");
        // The line starts with '[', so find_last_not_of always finds a character here.
        return fail(at, line[last] == ']' ? "trailing blank after the key" : "key without its closing ']'");
      }
      std::string_view full = line.substr(1, line.size() - 2);
      // The root name compares without case. The rest must be empty (the root itself) or start
      // with a backslash, so "[HKEY_CURRENT_USERX]" is refused.
      if (!EqualsNoCase(full.substr(0, root.size()), root)) return fail(at, "key outside " + root);
      std::string_view rest = full.substr(root.size());
      if (!rest.empty() && rest[0] != '\\') return fail(at, "key outside " + root);
      auto path = NormalizePath(rest);
      if (!path) return fail(at, "key name that cannot be held");
      // A repeated section finds its existing Key through EnsureKey, so its values merge into the
      // first one.
      current = &EnsureKey(m, *path);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') return fail(at, "neither a key, a value nor a comment");
    if (!current) return fail(at, "value before the first key");
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (LineProblem p = ParseQuoted(line, pos, name); !p.empty()) {
      return fail(at, p + " in the value name");
    }
    if (pos >= line.size() || line[pos] != '=') return fail(at, "'=' expected after the value name");
    RegValue v;
    if (LineProblem p = ParseData(line.substr(pos + 1), v); !p.empty()) return fail(at, p);
    // A repeated name replaces the earlier value in place, keeping its position.
    bool replaced = false;
    for (auto& old : current->values)
      if (EqualsNoCase(old.name, name)) {
        old.value = v;
        replaced = true;
      }
    if (!replaced) current->values.push_back({name, v});
  }
  return true;
}

// n is the number of continuation bytes after a lead byte, and 9 marks a byte that cannot lead.
// For n == 1, leads below 0xc2 are refused. The bound requires the last continuation byte to lie
// inside the string. Example: c3 a9 has n = 1 and a9 & 0xc0 == 0x80, so it passes.
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || (n == 1 && c < 0xc2) || i + n >= s.size() + (n ? 0 : 1)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((uint8_t(s[i + k]) & 0xc0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Bytes below 0x20 and DEL make the text unfit for a quoted line.
bool IsPlainText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return IsValidUtf8(s);
}

// Escapes only '"' and '\', the two escapes ParseQuoted accepts.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Lowercase pairs separated by commas, with no blanks and no line continuations.
std::string HexList(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += digits[uint8_t(bytes[i]) >> 4];
    out += digits[uint8_t(bytes[i]) & 15];
  }
  return out;
}

// Example: REG_SZ "a\tb" holds a control byte, so it is written as "hex(1):61,09,62,00". A type
// with no form of its own is written in the hex(type) form, e.g. type 7 as "hex(7):". The 32-byte
// buffer holds the longest "hex(ffffffff):".
std::string FormatData(const RegValue& v) {
  char buf[32];
  switch (v.type) {
    case kRegSz:
      // Text with control bytes or bytes that are not UTF-8 is kept as bytes, so every byte
      // of it comes back as written.
      if (IsPlainText(v.data)) return Quote(v.data);
      return "hex(1):" + HexList(v.data + std::string(1, '\0'));
    case kRegDword:
      std::snprintf(buf, sizeof buf, "dword:%08x", v.Dword());
      return buf;
    case kRegBinary:
      return "hex:" + HexList(v.data);
    default:
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      return buf + HexList(v.data);
  }
}

// A blank line precedes each section. The root's own section is written as the bare root name, and
// keys appear in model order.
std::string Serialize(Hive hive, const Model& m) {
  std::string out = "REGEDIT4\n";
  for (const auto& k : m.keys) {
    out += "\n[";
    out += RootName(hive);
    if (!k.path.empty()) out += "\\" + k.path;
    out += "]\n";
    for (const auto& v : k.values)
      out += (v.name.empty() ? std::string("@") : Quote(v.name)) + "=" + FormatData(v.value) + "\n";
  }
  return out;
}

// ---- hive files ----

std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// A hive that is there but cannot be used is said once per process on stderr, where a tool's
// user sees it; readers that report it themselves (the service's settings) read quietly.
void ReportOnce(const std::string& path, const char* what, const std::string& problem) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported.insert(path).second)
    std::fprintf(stderr, "registry: %s cannot be %s (%s); it is neither read nor written\n",
                 path.c_str(), what, problem.c_str());
}

enum class LoadResult { kOk, kMissing, kUnreadable, kCorrupt };

enum class Report { kOnStderr, kQuiet };

// `problem` gets why an unreadable or corrupt hive cannot be used.
LoadResult Load(Hive hive, Model& m, Report report = Report::kOnStderr, std::string* problem = nullptr,
               int* errorNumber = nullptr) {
  m.keys.clear();
  const std::string path = HivePath(hive);
  auto said = [&](LoadResult result, const std::string& why) {
    if (problem) *problem = why;
    if (report == Report::kOnStderr)
      ReportOnce(path, result == LoadResult::kCorrupt ? "parsed" : "read", why);
    return result;
  };
  auto text = ReadWholeFile(path);
  if (!text) {
    // errno is saved at once, because PathExists may change it.
    const int error = errno;
    // A hive in a folder this user may not search is there all the same. A missing hive is a
    // new root's, and no news.
    if (PathExists(path) || (error != ENOENT && error != ENOTDIR)) {
      if (errorNumber) *errorNumber = error;
      return said(LoadResult::kUnreadable, std::strerror(error));
    }
    return LoadResult::kMissing;
  }
  ParseProblem parse;
  if (!Parse(hive, *text, m, parse)) {
    m.keys.clear();
    return said(LoadResult::kCorrupt, "line " + std::to_string(parse.line) + ": " + parse.reason);
  }
  return LoadResult::kOk;
}

// One change of a hive: lock, read the current file, change, write it whole and rename it
// into place. `change` returns false to leave the file as it is.
bool Mutate(Hive hive, const std::function<bool(Model&)>& change) {
  const std::string path = HivePath(hive);
  std::lock_guard<std::mutex> guard(WriteMutex());
  // The directories are made first because the lock file lives beside the hive.
  if (!MakeDirectories(DirName(path))) return false;
  FileLock lock(path + ".lock");
  if (!lock.Locked()) return false;
  Model m;
  LoadResult loaded = Load(hive, m);
  // Settings this process cannot read or parse are never replaced by the little it would write:
  // the admin's file stays for the admin to mend.
  if (loaded == LoadResult::kUnreadable || loaded == LoadResult::kCorrupt) return false;
  // A false from `change` also means "nothing to write", so callers cannot tell it from a failure
  // by the result alone.
  if (!change(m)) return false;
  return WriteFileAtomic(path, Serialize(hive, m));
}

// Order: a non-empty XDG_CONFIG_HOME, then $HOME/.config, then the password entry's home, and last
// a relative ".config".
std::string UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return JoinPath(home, ".config");
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return JoinPath(pw->pw_dir, ".config");
  return ".config";
}

bool ValidValueName(std::string_view name) { return !HasLineBreakOrNul(name); }

// The typed readings of a value: REG_SZ for text, REG_DWORD of four bytes for a number.
bool TextOf(const RegValue& v, std::string& text) {
  if (v.type != kRegSz) return false;
  text = v.data;
  return true;
}

// Requires exactly four bytes, so a hex(4) value of another length reads as no number.
bool DwordOf(const RegValue& v, uint32_t& number) {
  if (v.type != kRegDword || v.data.size() != 4) return false;
  number = v.Dword();
  return true;
}

}  // namespace

// Little-endian. Bytes past the fourth are ignored and missing ones count as zero. Example: 0a 00
// 00 00 is 10.
uint32_t RegValue::Dword() const {
  uint32_t n = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i) n |= uint32_t(uint8_t(data[i])) << (8 * i);
  return n;
}

// Example: 0x12345678 becomes the bytes 78 56 34 12.
RegValue DwordValue(uint32_t number) {
  std::string data;
  for (int i = 0; i < 4; ++i) data += char((number >> (8 * i)) & 0xff);
  return RegValue{kRegDword, data};
}

// The user path is worked out on each call, so it follows the environment at the time.
std::string HivePath(Hive hive) {
  if (hive == Hive::kLocalMachine) return UnderRoot("/etc/brantovik/registry.reg");
  return JoinPath(JoinPath(UserConfigDir(), "brantovik"), "registry.reg");
}

// The first match, compared without case, wins.
bool KeyValues::QueryValue(std::string_view name, RegValue& value) const {
  for (const auto& [n, v] : values_)
    if (EqualsNoCase(n, name)) {
      value = v;
      return true;
    }
  return false;
}

bool KeyValues::QueryString(std::string_view name, std::string& text) const {
  RegValue v;
  return QueryValue(name, v) && TextOf(v, text);
}

bool KeyValues::QueryDword(std::string_view name, uint32_t& number) const {
  RegValue v;
  return QueryValue(name, v) && DwordOf(v, number);
}

// Loads quietly; only the caller sees `problem`.
HiveState ProbeHive(Hive hive, std::string* problem) {
  Model m;
  switch (Load(hive, m, Report::kQuiet, problem)) {
    case LoadResult::kOk: return HiveState::kReadable;
    case LoadResult::kMissing: return HiveState::kMissing;
    case LoadResult::kUnreadable: return HiveState::kUnreadable;
    case LoadResult::kCorrupt: return HiveState::kCorrupt;
  }
  // Reached only by a value outside the enumeration.
  return HiveState::kCorrupt;
}

// Load sets error_ only for an unreadable hive. The loaded model is moved into keys_, not copied.
HiveSnapshot::HiveSnapshot(Hive hive) {
  Model m;
  switch (Load(hive, m, Report::kQuiet, &problem_, &error_)) {
    case LoadResult::kOk: state_ = HiveState::kReadable; break;
    case LoadResult::kMissing: state_ = HiveState::kMissing; break;
    case LoadResult::kUnreadable: state_ = HiveState::kUnreadable; break;
    case LoadResult::kCorrupt: state_ = HiveState::kCorrupt; break;
  }
  keys_.reserve(m.keys.size());
  for (auto& k : m.keys) {
    KeyValues::List values;
    values.reserve(k.values.size());
    for (auto& v : k.values) values.emplace_back(std::move(v.name), std::move(v.value));
    keys_.emplace_back(std::move(k.path), KeyValues(std::move(values)));
  }
}

// An exact section returns its values. A key implied only by one below it, or the root without a
// section, gives empty values and true. Example: with only "a\b" stored, "a" gives true with no
// values. On false, `values` is left untouched.
bool HiveSnapshot::ReadKey(std::string_view path, KeyValues& values) const {
  auto p = NormalizePath(path);
  if (!p) return false;
  // As in KeyExists: a key below it implies the key; the root always exists.
  bool exists = p->empty();
  for (const auto& [keyPath, keyValues] : keys_) {
    if (EqualsNoCase(keyPath, *p)) {
      values = keyValues;
      return true;
    }
    exists = exists || IsBelow(keyPath, *p);
  }
  if (exists) values = KeyValues();
  return exists;
}

// Load's result is ignored, so an unreadable or corrupt hive opens only the root. No model is
// kept; every later query loads the file again.
bool RegistryKey::Open(Hive hive, std::string_view path) {
  open_ = false;
  auto p = NormalizePath(path);
  if (!p) return false;
  Model m;
  Load(hive, m);
  if (!KeyExists(m, *p)) return false;
  hive_ = hive;
  path_ = *p;
  open_ = true;
  return true;
}

bool RegistryKey::Create(Hive hive, std::string_view path) {
  open_ = false;
  auto p = NormalizePath(path);
  if (!p) return false;
  Model m;
  Load(hive, m);
  // The root is never written. A key implied only by keys below it still gets a section of its
  // own, since FindKey needs an exact section.
  if (!p->empty() && !FindKey(m, *p)) {
    const std::string want = *p;
    bool ok = Mutate(hive, [&](Model& cur) {
      if (FindKey(cur, want)) return false;  // made meanwhile: nothing to write
      EnsureKey(cur, want);
      return true;
    });
    // Mutate's false means either a failure or "made meanwhile", so a fresh load decides whether
    // the key is there.
    if (!ok) {
      Load(hive, m);
      if (!FindKey(m, want)) return false;
    }
  }
  hive_ = hive;
  path_ = *p;
  open_ = true;
  return true;
}

// Reads the file on each call; a key without its own section has no values.
bool RegistryKey::QueryValue(std::string_view name, RegValue& value) const {
  if (!open_) return false;
  Model m;
  Load(hive_, m);
  const Key* k = FindKey(m, path_);
  if (!k) return false;
  for (const auto& v : k->values)
    if (EqualsNoCase(v.name, name)) {
      value = v.value;
      return true;
    }
  return false;
}

bool RegistryKey::QueryString(std::string_view name, std::string& text) const {
  RegValue v;
  return QueryValue(name, v) && TextOf(v, text);
}

bool RegistryKey::QueryDword(std::string_view name, uint32_t& number) const {
  RegValue v;
  return QueryValue(name, v) && DwordOf(v, number);
}

bool RegistryKey::SetValues(const std::vector<std::pair<std::string, RegValue>>& values) {
  if (!open_) return false;
  // Every value is checked before the write, so one bad value leaves the hive unchanged.
  for (const auto& [name, value] : values) {
    if (!ValidValueName(name)) return false;
    if (value.type == kRegSz && value.data.find('\0') != std::string::npos) return false;
    if (value.type == kRegDword && value.data.size() != 4) return false;
  }
  return Mutate(hive_, [&](Model& m) {
    // Checked against the freshly read file, so a key another writer deleted is not recreated. An
    // implied key gets its own section. A name given twice ends with the later value.
    if (!KeyExists(m, path_)) return false;  // deleted since it was opened
    Key& k = EnsureKey(m, path_);
    for (const auto& [name, value] : values) {
      auto it = std::find_if(k.values.begin(), k.values.end(),
                             [&](const Value& v) { return EqualsNoCase(v.name, name); });
      if (it != k.values.end()) it->value = value;
      else k.values.push_back({name, value});
    }
    return true;
  });
}

bool RegistryKey::SetValue(std::string_view name, const RegValue& value) {
  return SetValues({{std::string(name), value}});
}

bool RegistryKey::SetString(std::string_view name, std::string_view text) {
  return SetValue(name, RegValue{kRegSz, std::string(text)});
}

bool RegistryKey::SetDword(std::string_view name, uint32_t number) {
  return SetValue(name, DwordValue(number));
}

bool RegistryKey::SetBinary(std::string_view name, std::string_view bytes) {
  return SetValue(name, RegValue{kRegBinary, std::string(bytes)});
}

// A missing value or key returns false without writing the file.
bool RegistryKey::DeleteValue(std::string_view name) {
  if (!open_) return false;
  return Mutate(hive_, [&](Model& m) {
    Key* k = FindKey(m, path_);
    if (!k) return false;
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
      if (EqualsNoCase(it->name, name)) {
        k->values.erase(it);
        return true;
      }
    return false;
  });
}

// `skip` passes the key's path and its separator; for the root it is 0.
bool RegistryKey::EnumSubkeys(std::vector<std::string>& names) const {
  names.clear();
  if (!open_) return false;
  Model m;
  Load(hive_, m);
  if (!KeyExists(m, path_)) return false;
  const size_t skip = path_.empty() ? 0 : path_.size() + 1;
  for (const auto& k : m.keys) {
    if (!IsBelow(k.path, path_)) continue;
    // Example: path_ "a" and key "a\b\c" give skip 2 and child "b". For a direct child, find
    // returns npos and substr takes the rest.
    std::string child = k.path.substr(skip, k.path.find('\\', skip) - skip);
    bool seen = false;
    // Duplicates compare without case, and the first spelling met is kept.
    for (const auto& n : names) seen = seen || EqualsNoCase(n, child);
    if (!seen) names.push_back(child);
  }
  return true;
}

bool RegistryKey::EnumValues(std::vector<std::string>& names) const {
  names.clear();
  if (!open_) return false;
  Model m;
  Load(hive_, m);
  if (!KeyExists(m, path_)) return false;
  // An implied key exists but has no section, so it lists no names and still returns true.
  if (const Key* k = FindKey(m, path_))
    for (const auto& v : k->values) names.push_back(v.name);
  return true;
}

bool DeleteRegistryKey(Hive hive, std::string_view path) {
  auto p = NormalizePath(path);
  // The root cannot be deleted.
  if (!p || p->empty()) return false;
  return Mutate(hive, [&](Model& m) {
    size_t before = m.keys.size();
    // Removes the key's own section and every section below it. No write happens when nothing
    // matched.
    std::erase_if(m.keys, [&](const Key& k) { return EqualsNoCase(k.path, *p) || IsBelow(k.path, *p); });
    return m.keys.size() != before;
  });
}

}  // namespace bvk
