#pragma once
// The headline tool's own files in a test: its cache and settings below a private root, the
// settings naming a server on loopback and one group. The caller prepares the cache
// (QVERIFY(home.cache.Prepare())).
#include <cstdlib>
#include <string>

#include "notifier/articlecache.h"
#include "notifier/tidewellsettings.h"
#include "platform/profile.h"
#include "testing/test_root.h"

namespace bvk::tide {

struct TidewellHome {
  bvk::testing::TestRoot root;
  Profile profile{SettingsPath(root)};
  ArticleCache cache{ArticleCache::DefaultDir()};

  TidewellHome() {
    profile.Write(kSection, "Host", "127.0.0.1");
    profile.Write(kSection, "Groups", "alt.test");
  }

 private:
  // The home directories point below the root before either file is named.
  static std::string SettingsPath(bvk::testing::TestRoot& root) {
    setenv("XDG_CACHE_HOME", root.Under("/home/.cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", root.Under("/home/.config").c_str(), 1);
    return ProfilePath();
  }
};

}  // namespace bvk::tide
