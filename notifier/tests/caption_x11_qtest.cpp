// The caption ticker on a real X server: the test starts its own Xvfb on a free display, makes
// a small window of its own, marks it active on the root (there is no window manager) and runs
// ticker steps through the X11 layer. Skipped, with the reason, only when Xvfb cannot start.
#include <xcb/xcb.h>

#include <QTest>
#include <QtTest/QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "notifier/ticker.h"
#include "platform/x11/foreground.h"
#include "testing/x11/xvfb.h"

using namespace bvk;
using namespace bvk::tide;

namespace {

// Interns the atom name, creating it if new; a failed reply gives 0. The reply is malloc'd, so
// free releases it.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// The test's own X client: one mapped window, marked active.
struct Client {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  xcb_window_t root = 0;

  bool Open() {
    // A null display name means DISPLAY, which initTestCase points at the Xvfb.
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    root = screen->root;
    window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(conn, window);
    // Xvfb runs no window manager, so the client writes the root's _NET_ACTIVE_WINDOW itself.
    const xcb_atom_t active = Atom(conn, "_NET_ACTIVE_WINDOW");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &window);
    SetTitle("My editor");
    // Waiting for a GetInputFocus reply makes the server handle every earlier request before the
    // test reads through another connection.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));  // a round trip
    return true;
  }
  void SetTitle(const std::string& title) {
    // Writes the same bytes both as the UTF-8 _NET_WM_NAME and as the STRING-typed WM_NAME.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, Atom(conn, "_NET_WM_NAME"), Atom(conn, "UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    xcb_flush(conn);
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }
  std::string Property(const char* name) {
    // WM_NAME is a predefined atom; any other name is interned.
    const xcb_atom_t atom = std::strcmp(name, "WM_NAME") == 0 ? xcb_atom_t(XCB_ATOM_WM_NAME) : Atom(conn, name);
    // The length is counted in 32-bit units, so up to 1 << 16 of them, 256 KiB, is read.
    auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                     nullptr);
    std::string v = r ? std::string(static_cast<char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)))
                      : std::string();
    free(r);
    return v;
  }
  // Only the window goes; the connection stays open until the destructor.
  void Destroy() {
    xcb_destroy_window(conn, window);
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }
  ~Client() {
    if (conn) xcb_disconnect(conn);
  }
};

}  // namespace

class CaptionX11Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<bvk::testing::Xvfb> xvfb_;
  std::string oldDisplay_;

 private slots:
  void initTestCase() {
    // The old DISPLAY is kept so cleanupTestCase can restore or unset it.
    if (const char* d = getenv("DISPLAY")) oldDisplay_ = d;
    xvfb_ = std::make_unique<bvk::testing::Xvfb>();
    // A skip in initTestCase skips every test of the class.
    if (xvfb_->Display().empty()) QSKIP(("no X server for the caption test: " + xvfb_->Why()).c_str());
    setenv("DISPLAY", xvfb_->Display().c_str(), 1);
  }
  void cleanupTestCase() {
    xvfb_.reset();
    if (oldDisplay_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", oldDisplay_.c_str(), 1);
  }

  void activeWindowAndTitles() {
    Client client;
    QVERIFY(client.Open());
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();
    QCOMPARE(windows->Active(), client.window);
    QCOMPARE(windows->GetTitle(client.window).value_or(""), std::string("My editor"));
    QVERIFY(windows->SetTitle(client.window, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x98\x83"));
    QCOMPARE(client.Property("_NET_WM_NAME"), std::string("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x98\x83"));
    // In the Latin-1 WM_NAME the umlaut and the sharp s become single bytes, and the character
    // outside Latin-1 becomes "?".
    QCOMPARE(client.Property("WM_NAME"), std::string("Gr\xFC\xDF\x65 ?"));
    // An unmapped window is no foreground window.
    xcb_unmap_window(client.conn, client.window);
    free(xcb_get_input_focus_reply(client.conn, xcb_get_input_focus(client.conn), nullptr));
    // Once unmapped, the window no longer counts, though the root property still names it.
    QCOMPARE(windows->Active(), IForegroundWindows::Window(0));
  }

  void tickerScrollsAndPutsALongTitleBackWhole() {
    Client client;
    QVERIFY(client.Open());
    const std::string longTitle = std::string(600, 'T') + " end";
    client.SetTitle(longTitle);
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();
    std::unique_ptr<Ticker> t = Ticker::StartCaption(*windows, QStringLiteral("***  news  ***"));
    QVERIFY(t);
    // The first step shows the text whole; each later step drops its first code point.
    t->Step();
    QCOMPARE(client.Property("_NET_WM_NAME"), std::string("***  news  ***"));
    t->Step();
    QCOMPARE(client.Property("_NET_WM_NAME"), std::string("**  news  ***"));
    while (t->Running()) t->Step();
    QCOMPARE(client.Property("_NET_WM_NAME"), longTitle);
    QCOMPARE(client.Property("WM_NAME"), longTitle);
  }

  void aTitleChangedMidTickerIsLeftAsItIs() {
    Client client;
    QVERIFY(client.Open());
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();
    std::unique_ptr<Ticker> t = Ticker::StartCaption(*windows, QStringLiteral("abc"));
    QVERIFY(t);
    t->Step();
    // The title changes under the ticker. After Off, the ticker's next step ends it without
    // putting the old title back.
    client.SetTitle("Saved file");
    t->Off();
    t->Step();
    QVERIFY(!t->Running());
    QCOMPARE(client.Property("_NET_WM_NAME"), std::string("Saved file"));
  }

  void aWindowClosedMidTickerEndsItAtTheNextStep() {
    Client client;
    QVERIFY(client.Open());
    std::unique_ptr<IForegroundWindows> windows = OpenForegroundWindows();
    std::unique_ptr<Ticker> t = Ticker::StartCaption(*windows, QStringLiteral("abcdef"));
    QVERIFY(t);
    t->Step();
    const auto w = client.window;
    // Destroying the window makes the next SetTitle fail with an X error reply, which SetTitle
    // reports as false.
    client.Destroy();
    QVERIFY(!windows->Exists(w));
    QVERIFY(!windows->SetTitle(w, "x"));  // an error reply, not the end of the process
    t->Step();
    QVERIFY(!t->Running());
    // The root still names the destroyed window, yet Active gives 0.
    QCOMPARE(windows->Active(), IForegroundWindows::Window(0));
  }

  void withoutADisplayThereIsNoForegroundWindow() {
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    std::unique_ptr<IForegroundWindows> none = OpenForegroundWindows();
    // The test relies on no server answering on display 65000.
    setenv("DISPLAY", ":65000", 1);  // nothing listens there
    std::unique_ptr<IForegroundWindows> unreachable = OpenForegroundWindows();
    setenv("DISPLAY", display.c_str(), 1);
    QCOMPARE(none->Active(), IForegroundWindows::Window(0));
    QCOMPARE(unreachable->Active(), IForegroundWindows::Window(0));
    // Without a foreground window, StartCaption gives null instead of a ticker.
    QVERIFY(!Ticker::StartCaption(*none, QStringLiteral("x")));
  }
};

QTEST_MAIN(CaptionX11Test)
#include "caption_x11_qtest.moc"
