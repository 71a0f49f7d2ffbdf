#pragma once
// Registry: typed values in named keys, one REGEDIT4 text file per hive.
// HKEY_LOCAL_MACHINE is $ROOT/etc/brantovik/registry.reg, HKEY_CURRENT_USER is
// $XDG_CONFIG_HOME/brantovik/registry.reg (default ~/.config). Key and value names compare
// without regard to case. Every change is a read-modify-write of the whole file under an
// advisory lock, replaced atomically, so concurrent writers never lose each other's values.
// A missing hive reads as empty. One that is there but cannot be read or parsed also reads as
// empty for RegistryKey (said once on stderr) but is never written: a change of it fails. The
// settings' readers take a HiveSnapshot, which tells them why, and refuse it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk {

enum class Hive { kLocalMachine, kCurrentUser };

// Value types, numbered as the stored files name them.
enum RegType : uint32_t { kRegNone = 0, kRegSz = 1, kRegBinary = 3, kRegDword = 4 };

struct RegValue {
  uint32_t type = kRegNone;
  // REG_SZ: the text without NUL; REG_BINARY: the bytes; REG_DWORD: 4 bytes, little-endian.
  std::string data;
  uint32_t Dword() const;
};

// A REG_DWORD value of `number`.
RegValue DwordValue(uint32_t number);

// The hive file of a hive.
std::string HivePath(Hive hive);

// Whether this process can read a hive: an unreadable one (another user's settings folder) or a
// corrupt one reads as empty like a missing one, but is never written. `problem` gets why it
// cannot be used: the system's error text, or "line N: " and what is wrong there.
enum class HiveState { kReadable, kMissing, kUnreadable, kCorrupt };
HiveState ProbeHive(Hive hive, std::string* problem = nullptr);

// The values of one key as they were read, in stored order; names compare without regard to
// case, and the typed queries follow the rules of RegistryKey's.
class KeyValues {
 public:
  using List = std::vector<std::pair<std::string, RegValue>>;
  KeyValues() = default;
  explicit KeyValues(List values) : values_(std::move(values)) {}

  bool QueryValue(std::string_view name, RegValue& value) const;
  bool QueryString(std::string_view name, std::string& text) const;
  bool QueryDword(std::string_view name, uint32_t& number) const;
  const List& Values() const { return values_; }

 private:
  List values_;
};

// A hive read and parsed once: a reader that needs many values (of one key or several) takes
// them from one consistent state, and changes made afterwards are not seen.
class HiveSnapshot {
 public:
  explicit HiveSnapshot(Hive hive);
  // The values of a key; false when the key does not exist (as RegistryKey::Open).
  bool ReadKey(std::string_view path, KeyValues& values) const;
  // What the read found; an unreadable or corrupt hive holds no key, and Problem() says why.
  HiveState State() const { return state_; }
  bool Usable() const { return state_ == HiveState::kReadable || state_ == HiveState::kMissing; }
  const std::string& Problem() const { return problem_; }
  // The system's error number of an unreadable hive, else 0.
  int Error() const { return error_; }

 private:
  HiveState state_ = HiveState::kMissing;
  std::string problem_;
  int error_ = 0;
  std::vector<std::pair<std::string, KeyValues>> keys_;  // normalised path, values
};

// An open key. Paths are "\"-separated below the hive ("Software\Vendor\Key").
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key; false when it does not exist.
  bool Open(Hive hive, std::string_view path);
  // Opens the key, creating it and its missing parents.
  bool Create(Hive hive, std::string_view path);
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }

  // False when the value is missing (or the key no longer exists).
  bool QueryValue(std::string_view name, RegValue& value) const;
  // REG_SZ values only; false for another type.
  bool QueryString(std::string_view name, std::string& text) const;
  bool QueryDword(std::string_view name, uint32_t& number) const;

  // Text may hold any bytes but NUL.
  bool SetString(std::string_view name, std::string_view text);
  bool SetDword(std::string_view name, uint32_t number);
  bool SetBinary(std::string_view name, std::string_view bytes);
  bool SetValue(std::string_view name, const RegValue& value);
  // Several values in one change of the hive: all of them or none.
  bool SetValues(const std::vector<std::pair<std::string, RegValue>>& values);
  bool DeleteValue(std::string_view name);

  // Names of the direct subkeys and of the values, in stored order.
  bool EnumSubkeys(std::vector<std::string>& names) const;
  bool EnumValues(std::vector<std::string>& names) const;

 private:
  Hive hive_ = Hive::kLocalMachine;
  std::string path_;
  bool open_ = false;
};

// Deletes a key with every key below it; false when it did not exist or the write failed.
bool DeleteRegistryKey(Hive hive, std::string_view path);

}  // namespace bvk
