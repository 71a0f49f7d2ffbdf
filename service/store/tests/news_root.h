#pragma once
// The settings of a test's article database below its private root: the news, group and
// temporary directories made, no flags, the host name given. The caller may change more before
// it applies them with ReplaceSettings.
#include <string>

#include "common/settings.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {

inline ServiceSettings NewsRootSettings(testing::TestRoot& root, std::string hostName) {
  ServiceSettings s = *Settings();
  s.HostName = std::move(hostName);
  s.NewsPath = root.Under("/news");
  s.GroupPath = root.Under("/groups");
  s.TempPath = root.Under("/temp");
  s.Flags = 0;
  for (const auto* dir : {&s.NewsPath, &s.GroupPath, &s.TempPath}) MakeDirectories(*dir);
  return s;
}

}  // namespace bvk
