/*
 * Fills TidewellSettings from the profile, with defaults and clamped numbers. It converts between
 * the action bits and the dialog's list index, and turns the typed minutes into stored seconds. It
 * also seals the password with a per-user key file and stores the result as hex behind a mark.
 */
#include "notifier/tidewellsettings.h"

#include <cctype>
#include <climits>

#include "platform/fs.h"
#include "platform/protect.h"

namespace bvk::tide {

namespace {

// The prefix that separates sealed passwords from clear-text ones.
constexpr std::string_view kMark = "{bvk}";

// ProtectPassword and RecoverPassword must use the same key file, or sealed values cannot be
// opened.
std::string KeyPath() { return JoinPath(UserConfigDir(), "tidewell.key"); }

// Clamps to 0..INT_MAX/1000 so that multiplying by 1000 cannot overflow. Example: Interval 5000000
// becomes 2147483, which gives 2147483000 ms.
int ClampInt(long v) { return v > INT_MAX / 1000 ? INT_MAX / 1000 : v < 0 ? 0 : int(v); }

}  // namespace

std::string ProfilePath() { return JoinPath(UserConfigDir(), "bvktools.ini"); }

bool LoadSettings(const Profile& profile, TidewellSettings& s) {
  // Starts from the defaults so that nothing from an earlier load survives.
  s = TidewellSettings{};
  s.host = profile.GetString(kSection, "Host", "");
  s.sound = profile.GetString(kSection, "Sound", "");
  s.groups = profile.GetString(kSection, "Groups", "");
  s.loginName = profile.GetString(kSection, "LoginName", "");
  // The result is ignored: a password that cannot be recovered is left empty.
  RecoverPassword(profile.GetString(kSection, "Password", ""), s.password);
  s.port = int(profile.GetInt(kSection, "NntpPort", 119));
  s.intervalMs = ClampInt(profile.GetInt(kSection, "Interval", 60)) * 1000;
  s.expiration = ClampInt(profile.GetInt(kSection, "Expiration", 1800));
  s.action = NormalizeAction(unsigned(profile.GetInt(kSection, "Action", 1)));
  return !s.host.empty() && !s.groups.empty();
}

unsigned NormalizeAction(unsigned action) {
  // Example: 0x1E has viewer, box and popup set; the index is 3, giving 0x8, plus sound 0x10, so
  // 0x18.
  return ActionOfListIndex(ActionListIndex(action)) | (action & kActionSound);
}

int ActionListIndex(unsigned action) {
  // The highest display bit wins, checked from viewer down to popup.
  if (action & kActionViewer) return 3;
  if (action & kActionBox) return 2;
  if (action & kActionPopup) return 1;
  return 0;
}

unsigned ActionOfListIndex(int index) {
  switch (index) {
    case 1: return kActionPopup;
    case 2: return kActionBox;
    case 3: return kActionViewer;
    default: return kActionCaption;
  }
}

// Skips leading spaces and reads digits up to the first non-digit. Accumulation stops once the
// value passes INT_MAX/60000. Example: "  5x" gives 300, while "" and "0" give 10.
int StoredSecondsOfMinutes(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  long minutes = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    minutes = minutes * 10 + (c - '0');
    if (minutes > INT_MAX / 60000) break;  // the timer counts milliseconds in an int
  }
  const long seconds = minutes * 60;
  return seconds <= 8 ? 10 : int(seconds);
}

std::string ProtectPassword(std::string_view plain) {
  // Empty input, or a failed seal, stores an empty value, never the clear text.
  if (plain.empty()) return {};
  const std::string sealed = ProtectSecretWithKey(plain, 256, KeyPath());
  if (sealed.empty()) return {};
  static const char kHex[] = "0123456789abcdef";
  // Each sealed byte becomes two lowercase hex digits, the only form RecoverPassword accepts.
  std::string out(kMark);
  for (unsigned char c : sealed) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool RecoverPassword(std::string_view stored, std::string& plain) {
  plain.clear();
  if (stored.substr(0, kMark.size()) != kMark) {
    plain = std::string(stored);
    return true;
  }
  stored.remove_prefix(kMark.size());
  // Odd length, or any digit outside 0-9a-f, returns false with plain left empty.
  if (stored.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string sealed;
  for (size_t i = 0; i < stored.size(); i += 2) {
    const int hi = nibble(stored[i]), lo = nibble(stored[i + 1]);
    if (hi < 0 || lo < 0) return false;
    sealed += char(hi << 4 | lo);
  }
  return UnprotectSecretWithKey(sealed, plain, KeyPath());
}

}  // namespace bvk::tide
