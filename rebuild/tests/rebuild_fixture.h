#pragma once
// A private database for the rebuild tests: the service's settings key in the root's hive (so
// the program's own settings reader finds NewsPath and GroupPath below the root), article files
// of chosen ages, catalog records and index entries.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "testing/test_root.h"

namespace bvk::testing {

constexpr std::time_t kRebuildNow = 1710072000;  // the injected clock
constexpr int64_t kDay = 86400;

class RebuildDatabase {
 public:
  // ExpirationTime 5 unless given.
  explicit RebuildDatabase(uint32_t expirationDays = 5);
  ~RebuildDatabase();

  std::string News() const;
  std::string Groups() const;
  // "From, Date, Newsgroups, Subject, Message-ID" and a body.
  static std::string ArticleText(const std::string& group, const std::string& id);
  // An article file `age` seconds old (by its last-write time); returns its path.
  std::string AddFile(const std::string& group, const std::string& fileName, int64_t age,
                      const std::string& text);
  std::string AddArticle(const std::string& group, int number, const std::string& id,
                         int64_t age = 0);
  void AddIndexEntry(const std::string& id, const std::string& group, const std::string& file,
                     const std::string& feed = "");
  void AddGroup(const std::string& group, uint32_t flags = groupflags::kNewsgroup,
                int32_t ownDays = 0);
  GroupRecord Group(const std::string& group) const;
  std::vector<IndexRecord> Index() const;

  // brebuild's flow with these arguments: the exit code; the printed text in `output`.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) const;

 private:
  TestRoot root_;
};

}  // namespace bvk::testing
