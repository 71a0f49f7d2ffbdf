#pragma once
// Shared dial-up lines: several users (feed runs, body fetches, the applet, other programs that
// keep to the semaphore) use one line, which is dialled by the first and hung up when the last
// has closed. Who uses which line is in the dial-up semaphore. Opening and closing one entry are
// serialised (a process mutex and a file lock of the entry, held across the dial), so two users
// at the same moment neither dial twice nor hang up a line that the other still counts on.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// Uses the entry's line for the user `key`: shares it when it is up, else dials (three attempts,
// 30 s apart). False with the error text when the line cannot be had.
bool OpenDialup(std::string_view entry, std::string_view user, std::string_view password,
                std::string& error, std::string_view key);
// Releases the user's use; hangs up when no other user of the line is left. False when the line
// was to be hung up and could not be (or was not up).
bool CloseDialup(std::string_view entry, std::string_view key);

// The semaphore keys of a feed's users: its pull run, its push run, its body fetch.
std::string DialupKey(std::string_view feedName);
std::string PushDialupKey(std::string_view feedName);
std::string BodyDialupKey(std::string_view feedName);
// Removes the keys from every entry of the semaphore (at start, when none of them runs).
void RemoveDialupUsers(const std::vector<std::string>& keys);

// The wait between dial attempts; tests make it return at once. Null restores the real wait.
void SetDialRetryPauseForTesting(std::function<void(int ms)> pause);

}  // namespace bvk
