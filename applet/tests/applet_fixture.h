#pragma once
// A private root with the service's settings, feeds and users for the sheet's tests, a fake
// service control, and the way into a sheet's cards.
#include <string>
#include <vector>

#include "admindlg/fakeadminchannel.h"
#include "applet/brantovikdlg.h"
#include "testing/test_root.h"

namespace bvk::applet::testfix {

struct ServiceFake {
  int state = 4;
  std::vector<int> operations;  // every operation but the queries
};

class AppletRoot {
 public:
  AppletRoot();
  ~AppletRoot();
  const bvk::testing::TestRoot& Root() const { return root_; }
  std::string Config(const std::string& name) const;
  std::string ReadFile(const std::string& path) const;
  ServiceFake service;

 private:
  bvk::testing::TestRoot root_;
};

// The replies of a whole remote load: settings, system line, dial-up list, then the cards (the
// service's state is "Running").
void QueueRemoteLoad(admin::FakeAdminChannel& channel, const std::vector<std::string>& feeds);

template <class T>
T* CardOf(BrantovikDlg& sheet, int index) {
  return dynamic_cast<T*>(sheet.Strip()->Card(index));
}

}  // namespace bvk::applet::testfix
