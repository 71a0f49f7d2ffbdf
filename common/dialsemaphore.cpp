/*
 * Reads, edits and writes the INI text of the dial-up semaphore: Load parses it into sections of
 * key-value pairs in file order, the accessors match sections and keys without regard to case, and
 * Save writes every non-empty section back whole. Load holds the file's shared lock and Save its
 * exclusive one, each only around its own read or write.
 */
#include "common/dialsemaphore.h"

#include "common/pathlock.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/root.h"

namespace bvk {

namespace {

constexpr size_t kValueLimit = 127;  // values are read with room for 128 characters
const DialSemaphore::Keys kNoKeys;

// Takes one line off the front of `text`, without its LF or a trailing CR; the last line may lack
// the LF.
std::string_view Line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string DialSemaphorePath() { return UnderRoot("/run/brantovik/h$con.sem"); }

DialSemaphore DialSemaphore::Load(const std::string& path) {
  DialSemaphore s;
  s.path_ = path;
  PathLock lock(path, PathLock::kShared);
  auto text = ReadWholeFile(path);
  if (!text) return s;
  std::string_view rest = *text;
  std::string section;
  bool inSection = false;
  while (!rest.empty()) {
    std::string_view line = TrimBlanks(Line(rest));
    // Blank and ';' lines are skipped; a line "[x]" opens section x, and key lines before the
    // first section are dropped.
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      inSection = true;
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(line.substr(0, eq));
    // The value is cut to kValueLimit characters after trimming; a line with an empty key is
    // dropped.
    std::string_view value = TrimBlanks(line.substr(eq + 1)).substr(0, kValueLimit);
    // Set folds a key repeated without regard to case into its first place with the last value,
    // and a repeated section header into the first section.
    if (!key.empty()) s.Set(section, key, value);
  }
  return s;
}

bool DialSemaphore::Save() const {
  std::string text;
  for (const auto& [name, keys] : sections_) {
    // Sections emptied by Remove or Clear stay in memory but are not written, so they vanish from
    // the file.
    if (keys.empty()) continue;
    text += "[" + name + "]\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
    text += "\n";
  }
  PathLock lock(path_);
  // Without the exclusive lock nothing is written and Save fails.
  if (!lock.Locked()) return false;
  MakeDirectories(DirName(path_));
  return WriteFileAtomic(path_, text);
}

DialSemaphore::Keys* DialSemaphore::Find(std::string_view entry) {
  for (auto& [name, keys] : sections_) {
    if (EqualsNoCase(name, entry)) return &keys;
  }
  return nullptr;
}

const DialSemaphore::Keys& DialSemaphore::Section(std::string_view entry) const {
  for (const auto& [name, keys] : sections_) {
    if (EqualsNoCase(name, entry)) return keys;
  }
  return kNoKeys;
}

std::optional<std::string> DialSemaphore::Value(std::string_view entry, std::string_view key) const {
  for (const auto& [k, v] : Section(entry)) {
    if (EqualsNoCase(k, key)) return v;
  }
  return std::nullopt;
}

void DialSemaphore::Set(std::string_view entry, std::string_view key, std::string_view value) {
  Keys* keys = Find(entry);
  if (!keys) {
    sections_.emplace_back(std::string(entry), Keys{});
    keys = &sections_.back().second;
  }
  for (auto& [k, v] : *keys) {
    if (EqualsNoCase(k, key)) {
      v = std::string(value);
      return;
    }
  }
  keys->emplace_back(std::string(key), std::string(value));
}

void DialSemaphore::Remove(std::string_view entry, std::string_view key) {
  if (Keys* keys = Find(entry)) std::erase_if(*keys, [&](const auto& kv) { return EqualsNoCase(kv.first, key); });
}

void DialSemaphore::Clear(std::string_view entry) {
  if (Keys* keys = Find(entry)) keys->clear();
}

bool DialSemaphore::RemoveEverywhere(std::string_view key) {
  bool removed = false;
  for (auto& [name, keys] : sections_) {
    removed |= std::erase_if(keys, [&](const auto& kv) { return EqualsNoCase(kv.first, key); }) > 0;
  }
  return removed;
}

bool DialSemaphore::FindUser(std::string_view entry, std::string_view value, std::string& key) const {
  key.clear();
  for (const auto& [k, v] : Section(entry)) {
    if (EqualsNoCase(v, value)) {
      key = k;
      return true;
    }
  }
  return false;
}

bool FindSemaphoreUser(std::string_view entry, std::string_view value, std::string& key) {
  return DialSemaphore::Load().FindUser(entry, value, key);
}

}  // namespace bvk
