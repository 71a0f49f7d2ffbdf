#pragma once
// The dial-up semaphore "h$con.sem" (in run/brantovik below the root): an INI file with one
// section per dial-up entry and one key per user of its line. Values: "[OPENED]" (this user
// dialled and still uses the line), "[CLOSED]" (dialled it, released it, others still share it),
// "[UNKNOWN]" (the line was up already, dialled outside the protocol), or the key of the user
// whose line this one shares. Names compare without regard to case. Load and Save run under the
// file's lock; a caller that reads, decides and writes holds the entry's lock around it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk {

constexpr const char* kDialOpened = "[OPENED]";
constexpr const char* kDialClosed = "[CLOSED]";
constexpr const char* kDialUnknown = "[UNKNOWN]";

std::string DialSemaphorePath();

class DialSemaphore {
 public:
  using Keys = std::vector<std::pair<std::string, std::string>>;  // key, value in file order

  // Reads the file; a missing file is empty.
  static DialSemaphore Load(const std::string& path = DialSemaphorePath());
  // Writes it whole (atomic replacement); sections without keys are left out.
  bool Save() const;

  std::optional<std::string> Value(std::string_view entry, std::string_view key) const;
  const Keys& Section(std::string_view entry) const;
  void Set(std::string_view entry, std::string_view key, std::string_view value);
  void Remove(std::string_view entry, std::string_view key);
  void Clear(std::string_view entry);
  // Removes the key from every section; true when one was there.
  bool RemoveEverywhere(std::string_view key);

  // The first key of the entry whose value equals the value (ignoring case).
  bool FindUser(std::string_view entry, std::string_view value, std::string& key) const;

 private:
  Keys* Find(std::string_view entry);
  std::string path_;
  std::vector<std::pair<std::string, Keys>> sections_;
};

// The first key of the entry's section whose value equals the value; false when none.
bool FindSemaphoreUser(std::string_view entry, std::string_view value, std::string& key);

}  // namespace bvk
