#pragma once
// The registry layout of the service settings: one row per value of the service's key, naming
// the field it fills, its type, its width and its default. Reading, writing every value and
// writing the remote connection all run over this one table.
// The defaults of the rows are the values of a new key: a read takes them for every value that is
// missing (the key itself missing included) and for a directory stored empty.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "platform/registry.h"

namespace bvk {

// What a row takes when its value is missing, of another type or too long for the field; a
// directory (kUnderRoot, kBelowInstall) also when it is stored empty.
enum class SettingDefault : uint8_t {
  kNone,          // no default: a text is taken as stored, cut to the width; missing, it stays
  kFixed,         // the row's text or number
  kUnderRoot,     // the row's absolute path, placed below the root
  kBelowInstall,  // the row's name below InstallPath
  kHostName,      // "news." and the mail server's domain, else the computer name
};

// Rules of a row beyond its default.
namespace setting_rules {
constexpr uint32_t kTrimSlash = 0x1;   // one trailing "/" goes; the root directory keeps it
constexpr uint32_t kConfigDir = 0x2;   // a stored value ending in "/" means "config" below InstallPath
constexpr uint32_t kPassword = 0x4;    // stored protected, held plain
constexpr uint32_t kNotWritten = 0x8;  // left to the installer
constexpr uint32_t kRemote = 0x10;     // also written by the remote write
}  // namespace setting_rules

struct SettingValue {
  std::string_view name;
  uint32_t type;                       // kRegSz or kRegDword
  std::string ServiceSettings::*text;  // the field of a kRegSz row
  uint32_t ServiceSettings::*number;   // the field of a kRegDword row
  uint32_t width;                      // bytes including the NUL; 4 for numbers
  SettingDefault fallback;
  std::string_view defaultText;  // kFixed texts, kUnderRoot, kBelowInstall
  uint32_t defaultNumber;        // numbers
  uint32_t rules;                // setting_rules bits
};

// Every row, in the order of writing. A default depends only on rows before it.
std::span<const SettingValue> SettingValues();

// Fills the rows' fields from the values of the service's key; `hive` is the snapshot the
// values came from (the host-name default reads the mail server's key there). Fields without
// a default whose value is missing keep what `s` holds.
void ReadSettingValues(const HiveSnapshot& hive, const KeyValues& values, ServiceSettings& s);

// The values to store: every row but those left to the installer, or with `remoteOnly` the
// rows of the remote write. Passwords go in their protected form; one that cannot be
// protected is left out rather than stored in clear.
KeyValues::List SettingValuesToStore(const ServiceSettings& s, bool remoteOnly);

}  // namespace bvk
