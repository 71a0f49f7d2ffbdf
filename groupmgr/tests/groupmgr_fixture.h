#pragma once
// A private root with group catalogs and users for the manager's tests: the settings point into
// it, catalogs are written record by record, and files are read back as bytes.
#include <optional>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/userrecord.h"
#include "testing/test_root.h"

namespace bvk::groupmgr::testing {

class ManagerRoot {
 public:
  ManagerRoot();
  std::string GroupDir() const;
  std::string ConfigDir() const;
  // A newsgroup record with counters, as the service keeps them.
  static GroupRecord Newsgroup(const std::string& name, int32_t count = 0);
  // Writes the records as the whole catalog file, in the order given.
  void WriteCatalog(const std::string& file, const std::vector<GroupRecord>& records) const;
  std::vector<GroupRecord> ReadCatalog(const std::string& file) const;
  std::optional<std::string> Bytes(const std::string& path) const;
  void WriteUsers(const std::vector<UserRecord>& users) const;
  std::vector<UserRecord> ReadUsers() const;
  static UserRecord User(const std::string& name, const std::string& accessList, uint32_t flags = 0);

 private:
  bvk::testing::TestRoot root_;
};

}  // namespace bvk::groupmgr::testing
