/*
 * Builds the root the applet tests share. It points the cache directory into the root, writes a
 * registry file with the service parameters and loads it, and stores one client feed, one pull
 * feed and two users. It also writes three daily log files out of date order and replaces service
 * control with a fake that records each operation. The destructor undoes the hook and the
 * environment variable. QueueRemoteLoad fills a fake admin channel with the replies of a whole
 * remote load, in a fixed order.
 */
#include "applet/tests/applet_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "applet/appletstate.h"
#include "common/adminrecords.h"
#include "common/feedrecord.h"
#include "common/servicecontrol.h"
#include "common/settings.h"
#include "common/userrecord.h"

namespace bvk::applet::testfix {

AppletRoot::AppletRoot() {
  ::setenv("XDG_CACHE_HOME", root_.Under("/home/.cache").c_str(), 1);
  root_.WriteFile("/etc/brantovik/registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters]\n"
                  "\"Port\"=dword:00000077\n\"HostName\"=\"news.local.example\"\n\"UpdateTimer\"=dword:000000b4\n"
                  "\"LogLevel\"=dword:00000004\n");
  // Read only after the file is written, so the loaded settings are this root's.
  ReadParameters();
  FeedRecord client;
  client.name = "*";
  client.flags = feedflags::kClient;
  FeedRecord pull;
  pull.name = "peer.example.com";
  pull.port = 119;
  pull.description = "upstream";
  pull.list = "comp.*";
  pull.flags = feedflags::kPull;
  StoreFeedRecord("ADD", client);
  StoreFeedRecord("ADD", pull);
  for (const char* name : {"root", "ann"}) {
    UserRecord u;
    u.name = name;
    u.password = "pw";
    // Only root gets the administrator flag; ann gets none.
    u.flags = std::string(name) == "root" ? userflags::kAdministrator : 0;
    StoreUserRecord("ADD", u);
  }
  // The three logs are written as 10, 11 and 9 October, so a list that shows them newest first
  // must sort them.
  root_.WriteFile("/var/log/brantovik/n981010.txt", "ten\r\n");
  root_.WriteFile("/var/log/brantovik/n981011.txt", "eleven\r\n");
  root_.WriteFile("/var/log/brantovik/n981009.txt", "nine\r\n");
  // Queries return the current state and are not logged. Stop sets 1 and start sets 4, the states
  // StateViewOf shows as stopped and running. Any other operation is logged and leaves the state
  // as it is.
  Hooks().controlService = [this](int operation) {
    if (operation == serviceop::kQuery) return service.state;
    service.operations.push_back(operation);
    if (operation == serviceop::kStop) service.state = 1;
    if (operation == serviceop::kStart) service.state = 4;
    return service.state;
  };
}

AppletRoot::~AppletRoot() {
  // Reset before the root goes away, because the control lambda captures this object.
  ResetHooks();
  ::unsetenv("XDG_CACHE_HOME");
}

void QueueRemoteLoad(admin::FakeAdminChannel& channel, const std::vector<std::string>& feeds) {
  ServiceSettings remote;
  remote.HostName = "news.remote.example";
  remote.Port = 563;
  remote.LogPath = "/var/log/remote";
  remote.UpdateTimer = 180;
  remote.LimitData = 1000;
  remote.ExpirationTime = 5;
  remote.Flags = 0x1;
  channel.replies.push_back(FormatSettingsLine(remote));
  channel.replies.push_back(std::string("10.0.0.7|1.00|\r\n"));
  channel.replies.push_back(std::string("Office|\r\n"));
  // The padding before and after the tag is skipped by ParseStateReply, so a remote sheet starts
  // in state 4.
  channel.replies.push_back(std::string("  BrantovikNntp:  Running\r\n"));
  for (const std::string& f : feeds) channel.replies.push_back(f + "\r\n");
  channel.replies.push_back(std::string("|0|||||||||0|0|\r\n"));
  channel.replies.push_back(std::string("ops|pw|The operators||||8|\r\n"));
  channel.replies.push_back(std::string("||||||0|\r\n"));
  channel.replies.push_back(std::string("n981009.txt|\r\n"));
}

std::string AppletRoot::Config(const std::string& name) const { return root_.Under("/etc/brantovik/" + name); }

// Binary mode keeps \r\n endings intact, so the tests can compare files byte for byte.
std::string AppletRoot::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bvk::applet::testfix
