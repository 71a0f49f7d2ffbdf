/*
 * Works on top-level X windows through xcb. A null implementation answers nothing when there is no
 * display or no connection. The xcb implementation owns its connection. It reads the active
 * window, and keeps a window's title in step in both _NET_WM_NAME (UTF-8) and WM_NAME (Latin-1). A
 * title is saved before it is changed and restored only when it is still the one that was set.
 * BringWindowToFront opens its own short connection, looks for the first client whose title
 * matches, and asks the window manager to activate it.
 */
#include "platform/x11/foreground.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bvk {

namespace {

// Every query reports no window or no title, and every change fails.
class NullWindows : public IForegroundWindows {
 public:
  Window Active() override { return 0; }
  bool Exists(Window) override { return false; }
  std::optional<std::string> GetTitle(Window) override { return std::nullopt; }
  bool SetTitle(Window, std::string_view) override { return false; }
  std::optional<SavedTitle> SaveTitle(Window) override { return std::nullopt; }
  bool RestoreTitle(Window, const SavedTitle&, std::string_view) override { return false; }
};

// Each byte is one Latin-1 character; bytes at 0x80 and above become two bytes, so 0xE9 becomes C3
// A9.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class XcbWindows : public IForegroundWindows {
 public:
  // The root stays 0 when the screen number is past the last screen. Property then refuses window
  // 0, and Active falls back to the input focus. An atom that failed to intern is XCB_ATOM_NONE,
  // which Property also refuses.
  XcbWindows(xcb_connection_t* conn, int screenNumber) : conn_(conn) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.rem ? it.data->root : 0;
    netActive_ = Atom("_NET_ACTIVE_WINDOW");
    netWmName_ = Atom("_NET_WM_NAME");
    utf8String_ = Atom("UTF8_STRING");
  }
  // The object owns the connection it was given.
  ~XcbWindows() override { xcb_disconnect(conn_); }

  // The window manager's _NET_ACTIVE_WINDOW comes first, using the first 32-bit word of the
  // property. The input focus is used only when that gives nothing.
  Window Active() override {
    Window w = 0;
    if (auto value = Property(root_, netActive_, XCB_ATOM_WINDOW); value && value->data.size() >= 4)
      std::memcpy(&w, value->data.data(), 4);
    if (w == 0) {
      xcb_generic_error_t* err = nullptr;
      xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), &err);
      // xcb allocates replies and errors with malloc; free on a null pointer does nothing.
      std::free(err);
      if (focus) {
        w = focus->focus;
        std::free(focus);
      }
      // Focus on the root or on PointerRoot names no window of its own.
      if (w == root_ || w == XCB_INPUT_FOCUS_POINTER_ROOT) w = 0;
    }
    if (w == 0) return 0;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), &err);
    std::free(err);
    if (!attrs) return 0;
    const bool viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    // A window is returned only when it is viewable, meaning it is mapped and so are all its
    // ancestors.
    return viewable ? w : 0;
  }

  bool Exists(Window window) override {
    if (window == 0) return false;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), &err);
    std::free(err);
    std::free(attrs);
    // Only the pointer value is compared; it is not read after the free.
    return attrs != nullptr;
  }

  std::optional<std::string> GetTitle(Window window) override {
    std::optional<SavedTitle> saved = SaveTitle(window);
    if (!saved) return std::nullopt;
    if (saved->netWmName) return saved->netWmName;
    // _NET_WM_NAME is taken as UTF-8. WM_NAME is converted from Latin-1 unless its type says
    // UTF8_STRING.
    if (saved->wmName) return saved->wmNameType == utf8String_ ? *saved->wmName : Latin1ToUtf8(*saved->wmName);
    // A window with neither property gives an empty title, not nullopt.
    return std::string();
  }

  bool SetTitle(Window window, std::string_view utf8) override {
    if (window == 0) return false;
    // WM_NAME of type STRING is Latin-1, so characters beyond Latin-1 become '?'.
    const std::string latin1 = Utf8ToLatin1(utf8);
    xcb_void_cookie_t a = xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, netWmName_,
                                                      utf8String_, 8, uint32_t(utf8.size()), utf8.data());
    xcb_void_cookie_t b = xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                                      XCB_ATOM_STRING, 8, uint32_t(latin1.size()), latin1.data());
    // Both checks run before the results are combined, so both requests get their replies.
    const bool okA = Check(a), okB = Check(b);
    return okA && okB;
  }

  std::optional<SavedTitle> SaveTitle(Window window) override {
    if (!Exists(window)) return std::nullopt;
    SavedTitle saved;
    bool failed = false;
    // A missing property is not a failure, but an error on either request makes the whole save
    // nullopt.
    if (auto v = Property(window, netWmName_, XCB_GET_PROPERTY_TYPE_ANY, &failed); v) saved.netWmName = v->data;
    if (auto v = Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, &failed); v) {
      saved.wmName = v->data;
      saved.wmNameType = v->type;
    }
    if (failed) return std::nullopt;
    return saved;
  }

  bool RestoreTitle(Window window, const SavedTitle& saved, std::string_view lastSet) override {
    std::optional<std::string> now = GetTitle(window);
    // Restores only while the title still equals the last one set, so a title changed since then
    // by someone else stays.
    if (!now || *now != lastSet) return false;
    bool ok = Put(window, netWmName_, utf8String_, saved.netWmName);
    // A type of 0 means WM_NAME was absent when saved; STRING is then named, but Put deletes the
    // property anyway.
    const uint32_t wmType = saved.wmNameType ? saved.wmNameType : uint32_t(XCB_ATOM_STRING);
    // Put runs before the "&& ok" so the second property is restored even when the first failed.
    ok = Put(window, XCB_ATOM_WM_NAME, wmType,
             saved.wmName) && ok;
    return ok;
  }

 private:
  struct Value {
    uint32_t type = 0;
    std::string data;
  };

  // only_if_exists is 0, so the server creates an atom it does not know yet.
  xcb_atom_t Atom(const char* name) {
    xcb_generic_error_t* err = nullptr;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), &err);
    std::free(err);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  // Blocks until the server has answered the checked request.
  bool Check(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* err = xcb_request_check(conn_, cookie);
    std::free(err);
    return err == nullptr;
  }

  // The whole value of a property; nullopt when absent or on error (failed then set).
  std::optional<Value> Property(Window window, xcb_atom_t property, xcb_atom_t type, bool* failed = nullptr) {
    // Each request asks for 1 << 16 32-bit units (262144 bytes). A 300000-byte value comes back in
    // two replies: bytes_after is 37856 after the first, offset moves by 65536, and the second
    // reply holds the rest.
    if (window == 0 || property == XCB_ATOM_NONE) return std::nullopt;
    Value value;
    uint32_t offset = 0;  // in 32-bit units
    for (;;) {
      xcb_generic_error_t* err = nullptr;
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, window, property, type, offset, 1 << 16), &err);
      if (err || !reply) {
        std::free(err);
        std::free(reply);
        if (failed) *failed = true;
        return std::nullopt;
      }
      // A type of NONE means the property is absent, which is not counted as a failure.
      if (reply->type == XCB_ATOM_NONE) {
        std::free(reply);
        return std::nullopt;
      }
      const int length = xcb_get_property_value_length(reply);
      value.type = reply->type;
      value.data.append(static_cast<const char*>(xcb_get_property_value(reply)), size_t(length));
      const uint32_t after = reply->bytes_after;
      std::free(reply);
      // A zero-length reply also ends the loop, so the offset can never stall.
      if (after == 0 || length == 0) break;
      offset += uint32_t(length) / 4;
    }
    return value;
  }

  bool Put(Window window, xcb_atom_t property, xcb_atom_t type, const std::optional<std::string>& data) {
    // A value that was absent when saved is deleted again.
    if (!data) return Check(xcb_delete_property_checked(conn_, window, property));
    return Check(xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                                             uint32_t(data->size()), data->data()));
  }

  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  xcb_atom_t netActive_ = XCB_ATOM_NONE;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE;
  xcb_atom_t utf8String_ = XCB_ATOM_NONE;
};

}  // namespace

// Lead bytes C2-DF, E0-EF and F0-F7 start sequences of two, three and four bytes; the mask keeps
// the lead byte's payload bits. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, one Latin-1 byte. Any code
// point above 0xFF becomes one '?'.
std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (c >= 0xF8) extra = -1;
    // Stray continuation bytes, C0, C1, F8 and above, and a sequence cut off at the end each
    // become one '?'. Decoding then resumes at the next byte.
    if (extra < 0 || i + size_t(extra) >= utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    uint32_t cp = c & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(utf8[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out += cp <= 0xFF ? char(cp) : '?';
    i += size_t(extra) + 1;
  }
  return out;
}

// Lets callers use the same interface without a display.
std::unique_ptr<IForegroundWindows> NullForegroundWindows() { return std::make_unique<NullWindows>(); }

std::unique_ptr<IForegroundWindows> OpenForegroundWindows() {
  const char* display = std::getenv("DISPLAY");
  // xcb_connect(nullptr) below reads DISPLAY itself, so DISPLAY is checked first. An unset or
  // empty DISPLAY, like a failed connection, gives the null implementation instead of no object.
  if (!display || !*display) return NullForegroundWindows();
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen);
  if (!conn || xcb_connection_has_error(conn)) {
    if (conn) xcb_disconnect(conn);
    return NullForegroundWindows();
  }
  return std::make_unique<XcbWindows>(conn, screen);
}

namespace {

// Gives 0, the value of XCB_ATOM_NONE, when the reply fails.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : 0;
  std::free(r);
  return atom;
}

// A property's 32-bit values, or its bytes for 8-bit ones; empty when absent.
std::vector<uint8_t> PropertyBytes(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, uint32_t words) {
  std::vector<uint8_t> out;
  // Makes one request only, of up to `words` 32-bit units; errors and absent properties both give
  // an empty vector.
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr);
  if (r) {
    const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(r));
    const int length = xcb_get_property_value_length(r);
    if (length > 0) out.assign(data, data + length);
  }
  std::free(r);
  return out;
}

}  // namespace

// The title is matched as raw bytes. The loop ends at the first match, and the result tells
// whether one matched, not whether the window manager acted on it.
bool BringWindowToFront(const std::function<bool(std::string_view title)>& match) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  const xcb_atom_t netWmName = InternAtom(c, "_NET_WM_NAME");
  const xcb_atom_t wmState = InternAtom(c, "WM_STATE");
  const xcb_atom_t netActive = InternAtom(c, "_NET_ACTIVE_WINDOW");
  // 4096 words hold up to 4096 window ids.
  const std::vector<uint8_t> list = PropertyBytes(c, root, InternAtom(c, "_NET_CLIENT_LIST"), 4096);
  bool found = false;
  for (size_t at = 0; at + 4 <= list.size() && !found; at += 4) {
    xcb_window_t w;
    std::memcpy(&w, list.data() + at, 4);
    std::vector<uint8_t> title = PropertyBytes(c, w, netWmName, 1024);
    // WM_NAME is passed as stored, without the Latin-1 conversion that GetTitle does.
    if (title.empty()) title = PropertyBytes(c, w, XCB_ATOM_WM_NAME, 1024);
    if (!match(std::string_view(reinterpret_cast<const char*>(title.data()), title.size()))) continue;
    found = true;
    // An iconic window (ICCCM WM_STATE 3) comes back when it is mapped again.
    const std::vector<uint8_t> state = PropertyBytes(c, w, wmState, 2);
    // The first 32-bit word of WM_STATE is the state; 0 is kept when the property is missing.
    uint32_t value = 0;
    if (state.size() >= 4) std::memcpy(&value, state.data(), 4);
    if (value == 3) xcb_map_window(c, w);
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = w;
    activate.type = netActive;
    activate.data.data32[0] = 2;  // a request on the user's behalf, as a task bar makes it
    // No timestamp of a user event is available, so the current time is named.
    activate.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks, which is how a client message reaches the
    // window manager.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));
  }
  // A round trip before the connection closes: the server may notice the close before it reads
  // what was sent last, and drop it (seen on a busy server).
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return found;
}

}  // namespace bvk
