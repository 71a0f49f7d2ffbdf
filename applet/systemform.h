#pragma once
// The System card's rules apart from its view: the state view of each service state, the state
// word of a remote service, and the port the card saves.
#include <optional>
#include <string_view>

namespace bvk::applet {

constexpr int kLampOff = 1100;
constexpr int kLampStopped = 1120;
constexpr int kLampRunning = 1110;

struct StateView {
  int textId;
  int lamp304;
  int lamp306;
  bool startChecked;
  bool stopChecked;
  bool enabled;  // both buttons
};

// The view of a state (-1 not installed, 1 stopped, 4 running, 7 paused); nullopt for the
// pending states, which leave the view as it is.
std::optional<StateView> StateViewOf(int state);

// The state in a "GETSTREAM STATE" reply ("BrantovikNntp:" then Running, Stopped or Paused,
// without regard to case); `current` for any other word or none.
int ParseStateReply(std::string_view reply, int current);

// The port of the field: digits only, 1..65535; empty, zero or no number saves 119. nullopt for
// a number above 65535, which the card refuses.
std::optional<int> SavedPort(std::string_view text);

}  // namespace bvk::applet
