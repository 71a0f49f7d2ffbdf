#pragma once
// Every data file of a test's article database (NewsPath and GroupPath) by path, lock files
// left out, for tests that an operation left the database as it found it. The numbers given stay
// given when a store is taken back: catalogs are held without their last number given.
#include <map>
#include <string>

#include "common/catalog.h"
#include "common/settings.h"
#include "platform/fs.h"

namespace bvk::testing {

struct DatabaseSnapshot {
  std::map<std::string, std::string> files;
  bool operator==(const DatabaseSnapshot&) const = default;
};

inline void CollectDatabaseFiles(const std::string& dir, DatabaseSnapshot& snap) {
  for (const DirEntry& e : ListDirectory(dir)) {
    std::string path = JoinPath(dir, e.name);
    if (e.isDirectory) {
      CollectDatabaseFiles(path, snap);
    } else if (e.name.ends_with(".cat")) {
      std::string records = ReadWholeFile(path).value_or("?");
      for (size_t at = 0; at + kGroupRecordSize <= records.size(); at += kGroupRecordSize) {
        GroupRecord g = DecodeGroupRecord(reinterpret_cast<const uint8_t*>(records.data() + at));
        g.lastNumber = 0;
        auto enc = EncodeGroupRecord(g);
        records.replace(at, kGroupRecordSize, reinterpret_cast<const char*>(enc.data()), enc.size());
      }
      snap.files[path] = records;
    } else if (!e.name.ends_with(".lck")) {
      snap.files[path] = ReadWholeFile(path).value_or("?");
    }
  }
}

inline DatabaseSnapshot TakeDatabaseSnapshot() {
  DatabaseSnapshot snap;
  for (const std::string& dir : {Settings()->NewsPath, Settings()->GroupPath}) {
    CollectDatabaseFiles(dir, snap);
  }
  return snap;
}

}  // namespace bvk::testing
