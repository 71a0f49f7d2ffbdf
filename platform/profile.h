#pragma once
// Private-profile (INI) files with the semantics of the original calls: section and key names
// compare without regard to case, a missing key gives the caller's default, integers are read
// from their leading digits, and a key written as nullopt is deleted. Every write rereads the
// file under an advisory lock and replaces it atomically, so writers of other sections (other
// programs sharing the file) keep their entries. Lines other than sections and keys are kept.
#include <optional>
#include <string>
#include <string_view>

namespace bvk {

class Profile {
 public:
  // mode: the permissions of a file that the first write creates.
  explicit Profile(std::string path, unsigned mode = 0600) : path_(std::move(path)), mode_(mode) {}

  const std::string& Path() const { return path_; }

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view dflt) const;
  // The leading decimal digits (after blanks and an optional sign); dflt when the key is missing,
  // 0 when it holds no digits.
  long GetInt(std::string_view section, std::string_view key, long dflt) const;

  // Writes or (value nullopt) deletes a key; false when the file could not be written. Values
  // with a line break or NUL are refused.
  bool Write(std::string_view section, std::string_view key, std::optional<std::string_view> value);

 private:
  std::string path_;
  unsigned mode_;
};

// Per-user directories of the programs: $XDG_CONFIG_HOME/brantovik and $XDG_CACHE_HOME/brantovik
// (default ~/.config and ~/.cache).
std::string UserConfigDir();
std::string UserCacheDir();

}  // namespace bvk
