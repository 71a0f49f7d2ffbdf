#pragma once
// The notifier's settings: section "Tidewell" of the per-user bvktools.ini (mode 0600), with
// their defaults, the dialog's conversions (minutes, the action list) and the protected form of
// the stored password ("{bvk}" and hex of the protected bytes, keyed per user; a value without
// the mark is clear text).
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace bvk::tide {

constexpr const char* kSection = "Tidewell";

// Action bits.
constexpr unsigned kActionCaption = 0x1;
constexpr unsigned kActionPopup = 0x2;
constexpr unsigned kActionBox = 0x4;
constexpr unsigned kActionViewer = 0x8;
constexpr unsigned kActionSound = 0x10;

struct TidewellSettings {
  std::string host;
  int port = 119;
  std::string groups;
  std::string loginName;  // empty: no login
  std::string password;   // clear text
  int intervalMs = 60000;
  int expiration = 1800;  // seconds
  unsigned action = kActionCaption;
  std::string sound;
};

// $XDG_CONFIG_HOME/brantovik/bvktools.ini.
std::string ProfilePath();
// Every setting with its default; false when Host or Groups is missing.
bool LoadSettings(const Profile& profile, TidewellSettings& settings);

// One display bit (the highest of 2, 4, 8 that is set, else 1) plus the sound bit.
unsigned NormalizeAction(unsigned action);
// The action list's entry for an action (0..3) and the bit of an entry (anything else: 1).
int ActionListIndex(unsigned action);
unsigned ActionOfListIndex(int index);
// "Check every" and "Delete after" as stored: minutes times 60, and 10 for a result of 8 or less
// (nothing, 0, no number).
int StoredSecondsOfMinutes(std::string_view minutesText);

std::string ProtectPassword(std::string_view plain);
// The clear text of a stored value; a value without the mark is clear text already. False when
// a protected value cannot be recovered (plain then empty).
bool RecoverPassword(std::string_view stored, std::string& plain);

}  // namespace bvk::tide
