/*
 * Maps a service state to the System card's text, lamps, button checks and enablement, reads the
 * state word out of a remote reply, and turns the port field's text into the port to save. All
 * three are pure functions with no shared state.
 */
#include "applet/systemform.h"

#include "applet/appletstrings.h"
#include "common/textutil.h"

namespace bvk::applet {

std::optional<StateView> StateViewOf(int state) {
  switch (state) {
    case -1: return StateView{kStrNotInstalled, kLampOff, kLampOff, false, false, false};
    case 1: return StateView{kStrNotStarted, kLampStopped, kLampOff, false, true, true};
    case 7: return StateView{kStrPaused, kLampStopped, kLampOff, false, true, true};
    case 4: return StateView{kStrStarted, kLampOff, kLampRunning, true, false, true};
    default: return std::nullopt;
  }
}

int ParseStateReply(std::string_view reply, int current) {
  constexpr std::string_view kTag = "BrantovikNntp:";
  const size_t at = reply.find(kTag);
  if (at == std::string_view::npos) return current;
  std::string_view word = reply.substr(at + kTag.size());
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  if (StartsWithNoCase(word, "Running")) return 4;
  if (StartsWithNoCase(word, "Stopped")) return 1;
  if (StartsWithNoCase(word, "Paused")) return 7;
  return current;
}

std::optional<int> SavedPort(std::string_view text) {
  long long value = 0;
  size_t digits = 0;
  // The loop also stops once value passes 65535, so value stays bounded and cannot overflow
  // however long the text is.
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && value <= 65535) {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  // An empty field or any non-digit falls back to 119 before the range check, so "12ab" saves 119
  // rather than 12.
  if (digits == 0 || digits != text.size()) return 119;
  if (value > 65535) return std::nullopt;
  // Zero is below 1 and also saves 119; "563" passes both checks and is returned as 563.
  return value < 1 ? 119 : static_cast<int>(value);
}

}  // namespace bvk::applet
