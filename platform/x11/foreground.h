#pragma once
// The foreground window of the desktop and its title, as the notifier's caption ticker needs
// them. The X11 form works over its own xcb connection and the EWMH properties; every request
// is checked, so a window that closes meanwhile gives a failed call, never a dead process. The
// null form (no $DISPLAY, or no connection) has no foreground window at all.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bvk {

class IForegroundWindows {
 public:
  using Window = uint32_t;  // 0: none

  // A window's title properties as they were, for putting them back.
  struct SavedTitle {
    std::optional<std::string> netWmName;  // _NET_WM_NAME (UTF-8); nullopt: absent
    std::optional<std::string> wmName;     // WM_NAME as stored (bytes); nullopt: absent
    uint32_t wmNameType = 0;               // its property type (STRING, UTF8_STRING ...)
  };

  virtual ~IForegroundWindows() = default;

  // The active window (_NET_ACTIVE_WINDOW, else the input focus) when it is viewable; else 0.
  virtual Window Active() = 0;
  virtual bool Exists(Window window) = 0;
  // _NET_WM_NAME, else WM_NAME, as UTF-8; nullopt when the window is gone.
  virtual std::optional<std::string> GetTitle(Window window) = 0;
  // Sets _NET_WM_NAME and WM_NAME (Latin-1, "?" for what it lacks); false on any error.
  virtual bool SetTitle(Window window, std::string_view utf8) = 0;
  virtual std::optional<SavedTitle> SaveTitle(Window window) = 0;
  // Puts the saved properties back (deleting those that were absent), but only while the title
  // is still `lastSet`; false when the window is gone or shows another title now.
  virtual bool RestoreTitle(Window window, const SavedTitle& saved, std::string_view lastSet) = 0;
};

// The X11 form when $DISPLAY names a reachable server, else the null form.
std::unique_ptr<IForegroundWindows> OpenForegroundWindows();
std::unique_ptr<IForegroundWindows> NullForegroundWindows();

// Brings the first top-level window the window manager lists (_NET_CLIENT_LIST) whose title
// `match` accepts to the front, whichever program owns it: a minimised one is mapped again, then
// the manager is asked to activate it (_NET_ACTIVE_WINDOW). False when there is none, or no
// display.
bool BringWindowToFront(const std::function<bool(std::string_view title)>& match);

// UTF-8 as Latin-1 bytes, "?" for each code point above U+00FF or each invalid byte.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace bvk
