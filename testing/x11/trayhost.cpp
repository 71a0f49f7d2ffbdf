/*
 * Acts as a system tray host on one X display. The constructor creates a strip window, takes the
 * `_NET_SYSTEM_TRAY_S<screen>` selection with it, and announces itself with a MANAGER message.
 * Only when that ownership is confirmed does it start a thread running `Run`, which polls events
 * and docks each icon that asks. `docked_` is shared between that thread and callers of `Docked`,
 * so it is guarded by `mutex_`. `Click` sends synthetic button presses and releases to a docked
 * icon.
 */
#include "testing/x11/trayhost.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace bvk::testing {

namespace {
constexpr uint32_t kDockRequest = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint16_t kIconSize = 22;
}  // namespace

xcb_atom_t TrayHost::Atom(const char* name) {
  // One blocking round trip; a failed reply gives atom 0.
  auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : 0;
  std::free(r);
  return atom;
}

TrayHost::TrayHost(const std::string& display) {
  int screenNumber = 0;
  c_ = xcb_connect(display.c_str(), &screenNumber);
  // On a failed connection it returns with no window and no thread.
  if (!c_ || xcb_connection_has_error(c_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  root_ = screen->root;
  window_ = xcb_generate_id(c_);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  // At x 600, eight icons wide (8 × 22 = 176 pixels) and one icon high.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 600, 0, 8 * kIconSize, kIconSize, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c_, window_);
  opcode_ = Atom("_NET_SYSTEM_TRAY_OPCODE");
  // The screen number from `xcb_connect` names the selection, for example "_NET_SYSTEM_TRAY_S0".
  const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
  const xcb_atom_t selection = Atom(selectionName.c_str());
  const uint32_t horizontal = 0;
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_SYSTEM_TRAY_ORIENTATION"), XCB_ATOM_CARDINAL,
                      32, 1, &horizontal);
  xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
  // Reads the owner back to check that taking the selection took effect before serving any icon.
  auto* owner = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr);
  ok_ = owner && owner->owner == window_;
  std::free(owner);
  if (!ok_) return;
  // Clients that started before the host learn of it from this message.
  xcb_client_message_event_t manager{};
  manager.response_type = XCB_CLIENT_MESSAGE;
  manager.format = 32;
  manager.window = root_;
  manager.type = Atom("MANAGER");
  manager.data.data32[0] = XCB_CURRENT_TIME;
  manager.data.data32[1] = selection;
  manager.data.data32[2] = window_;
  xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
  xcb_flush(c_);
  // Started last, once the window, properties and selection are in place.
  thread_ = std::thread([this] { Run(); });
}

TrayHost::~TrayHost() {
  // `Run` checks this on each pass, so the join waits at most one event or one 5 ms sleep.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (c_) xcb_disconnect(c_);
}

std::vector<xcb_window_t> TrayHost::Docked() const {
  std::lock_guard lock(mutex_);
  return docked_;
}

void TrayHost::Run() {
  while (!stop_) {
    xcb_generic_event_t* event = xcb_poll_for_event(c_);
    if (!event) {
      // A broken connection ends the thread.
      if (xcb_connection_has_error(c_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The mask drops the bit set on events sent with SendEvent, so client dock requests match.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      // `data32[1]` carries the opcode and `data32[2]` the icon window.
      if (message->type == opcode_ && message->format == 32 && message->data.data32[1] == kDockRequest) {
        Dock(message->data.data32[2]);
      }
    }
    std::free(event);
  }
}

void TrayHost::Dock(xcb_window_t icon) {
  // The slot is read under the lock, but the lock is not held during the X calls; `Dock` is called
  // only from `Run`, so no other dock can take the same slot meanwhile.
  size_t index;
  {
    std::lock_guard lock(mutex_);
    index = docked_.size();
  }
  // Icons sit side by side: the third (index 2) goes to x 44.
  xcb_reparent_window(c_, icon, window_, static_cast<int16_t>(index * kIconSize), 0);
  const uint32_t geometry[] = {static_cast<uint32_t>(index * kIconSize), 0, kIconSize, kIconSize};
  xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       geometry);
  xcb_map_window(c_, icon);
  xcb_flush(c_);
  std::lock_guard lock(mutex_);
  docked_.push_back(icon);
}

void TrayHost::Click(xcb_window_t icon, int button, int count) {
  auto* at = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, icon, root_, kIconSize / 2, kIconSize / 2),
                                             nullptr);
  // The icon's centre in root coordinates; 0,0 if the translation fails.
  const int16_t rootX = at ? at->dst_x : 0, rootY = at ? at->dst_y : 0;
  std::free(at);
  // Button 3 gives the Button3 mask; a release carries the held button in its state, a press
  // carries 0.
  const uint16_t mask = static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (button - 1));
  // Shared across calls and raised by 20 per event, so every event is later than the one before;
  // with `count` 2 the two clicks lie 40 ms apart.
  static uint32_t clock = 1000;
  for (int i = 0; i < count; ++i) {
    for (bool press : {true, false}) {
      xcb_button_press_event_t e{};
      e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
      e.detail = static_cast<xcb_button_t>(button);
      e.time = clock += 20;
      e.root = root_;
      e.event = icon;
      e.child = XCB_NONE;
      e.root_x = rootX;
      e.root_y = rootY;
      e.event_x = kIconSize / 2;
      e.event_y = kIconSize / 2;
      e.state = press ? 0 : mask;
      e.same_screen = 1;
      xcb_send_event(c_, 0, icon, press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                     reinterpret_cast<const char*>(&e));
    }
  }
  xcb_flush(c_);
}

}  // namespace bvk::testing
