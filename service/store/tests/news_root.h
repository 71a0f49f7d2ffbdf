#pragma once
// The settings of a test's article database below its private root: the news, group, temporary
// and log directories made (the event log stays in the root, not the working folder), no flags,
// the host name given. The caller may change more before it applies them with ReplaceSettings.
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/store/articlerecord.h"
#include "testing/test_root.h"

namespace bvk {

inline ServiceSettings NewsRootSettings(testing::TestRoot& root, std::string hostName) {
  ServiceSettings s = *Settings();
  s.HostName = std::move(hostName);
  s.NewsPath = root.Under("/news");
  s.GroupPath = root.Under("/groups");
  s.TempPath = root.Under("/temp");
  s.LogPath = root.Under("/log");
  s.Flags = 0;
  for (const auto* dir : {&s.NewsPath, &s.GroupPath, &s.TempPath, &s.LogPath}) MakeDirectories(*dir);
  return s;
}

// Every event log file of the current settings' LogPath, one after another.
inline std::string LoggedText() {
  FlushLog();  // the log's writer writes a moment after the entry
  std::string out;
  for (const DirEntry& e : ListDirectory(Settings()->LogPath))
    out += ReadWholeFile(JoinPath(Settings()->LogPath, e.name)).value_or("");
  return out;
}

// The reference for the list's readers: group.dat's whole records as the file holds them, read
// without any cache or search.
inline std::vector<ArticleRecord> GroupDatOnDisk(const std::string& group) {
  std::vector<ArticleRecord> out;
  auto bytes = ReadWholeFile(GroupDatPath(group));
  if (!bytes) return out;
  for (size_t at = 0; at + kArticleRecordSize <= bytes->size(); at += kArticleRecordSize) {
    out.push_back(DecodeArticleRecord(reinterpret_cast<const uint8_t*>(bytes->data() + at)));
  }
  return out;
}

}  // namespace bvk
