// The sorted record file under the catalogs and the index, held against a reference model over
// records of several sizes and key places.
#include "common/sortedrecords.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "common/recordcodec.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "testing/file_size_limit.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// A key at the start like a catalog or index record, one behind a number like an article record,
// and a narrow key that fills its field (no NUL).
struct KeyCase {
  const char* label;
  size_t recordSize;
  size_t keyOffset;
  size_t keyWidth;
  RecordKeyFn key;
};
const KeyCase kCases[] = {
    {"name at 0", 944, 0, 128, [](const uint8_t* r) { return TextAt(r, 0, 128); }},
    {"id at 4", 172, 4, 128, [](const uint8_t* r) { return TextAt(r, 4, 128); }},
    {"full 6-byte key", 16, 2, 6, [](const uint8_t* r) { return TextAt(r, 2, 6); }},
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class SortedRecordsTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    path_ = root_.Under("/records.dat");
    fd_.fd = ::open(path_.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_TRUE(fd_.ok());
  }
  // A record of the key with a tag in its last byte, so that equal keys stay apart.
  std::vector<uint8_t> Make(const std::string& key, uint8_t tag) const {
    const KeyCase& c = GetParam();
    RecordWriter w(c.recordSize);
    w.Seek(c.keyOffset);
    w.Bytes(key.data(), std::min(key.size(), c.keyWidth));
    w.Seek(c.recordSize - 1);
    w.U8(tag);
    return w.Data();
  }
  // Random keys of the letters in both cases and the signs that lie between the cases in byte
  // order, so that folding decides the order; short enough to repeat.
  std::string RandomKey(std::mt19937& rng) const {
    const std::string alphabet = "abXY_^[9";
    std::string key;
    size_t len = 1 + rng() % std::min<size_t>(GetParam().keyWidth, 6);
    for (size_t i = 0; i < len; ++i) key += alphabet[rng() % alphabet.size()];
    return key;
  }
  // The file as records, checked against the model.
  void ExpectFileIs(const SortedRecords& file, const std::vector<std::vector<uint8_t>>& model) {
    ASSERT_EQ(file.Count(), static_cast<int64_t>(model.size()));
    std::vector<uint8_t> rec(GetParam().recordSize);
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_TRUE(file.Read(static_cast<int64_t>(i), rec.data()));
      ASSERT_EQ(rec, model[i]) << "record " << i;
      if (i > 0) {
        ASSERT_LE(CompareNoCase(file.KeyOf(model[i - 1].data()), file.KeyOf(rec.data())), 0);
      }
    }
  }

  testing::TestRoot root_;
  std::string path_;
  UniqueFd fd_;
};

INSTANTIATE_TEST_SUITE_P(Keys, SortedRecordsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// Inserts with and without (often stale) hints, then every search against the model, at sizes
// on both sides of the 15 records where the halving gives way to the scan.
TEST_P(SortedRecordsTest, InsertsAndSearchesMatchTheModel) {
  std::mt19937 rng(17);
  for (int size : {1, 14, 15, 16, 17, 300}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(::ftruncate(fd_.fd, 0), 0);
    SortedRecords file(fd_.fd, GetParam().recordSize, GetParam().key);
    std::vector<std::vector<uint8_t>> model;
    int64_t hint = -1;
    for (int i = 0; i < size; ++i) {
      auto rec = Make(RandomKey(rng), static_cast<uint8_t>(i));
      int64_t slot = file.InsertSorted(rec.data(), i % 3 == 0 ? -1 : hint);
      ASSERT_GE(slot, 0);
      ASSERT_LE(slot, static_cast<int64_t>(model.size()));
      model.insert(model.begin() + slot, rec);
      hint = i % 2 ? slot + 1 : static_cast<int64_t>(rng() % (model.size() + 2));
    }
    ExpectFileIs(file, model);
    const int64_t n = file.Count();
    for (int probe = 0; probe < 60; ++probe) {
      const std::string key = probe % 2 ? RandomKey(rng) : std::string(file.KeyOf(model[rng() % n].data()));
      std::string folded = key;
      for (char& c : folded) c = static_cast<char>(probe % 4 == 0 ? std::toupper(c) : c);
      auto keyAt = [&](size_t i) { return file.KeyOf(model[i].data()); };
      int64_t first = -1, lower = n, end = -1;
      for (size_t i = model.size(); i-- > 0;) {
        if (CompareNoCase(keyAt(i), folded) >= 0) lower = static_cast<int64_t>(i);
        if (EqualsNoCase(keyAt(i), folded)) first = static_cast<int64_t>(i);
      }
      for (int64_t i = first; first >= 0 && i < n && EqualsNoCase(keyAt(i), folded); ++i) end = i + 1;
      SCOPED_TRACE(folded);
      int64_t lo = -1, hi = -1, findLower = -2;
      EXPECT_EQ(file.FindFirst(folded, &lo, &hi, &findLower), first);
      if (lo >= 0) {  // the scan reads at most 15 records
        EXPECT_LT(hi - lo, 15);
      }
      EXPECT_EQ(findLower, lower);  // the search tells an insert where the key goes
      EXPECT_EQ(file.LowerBound(n, folded), lower);
      if (first >= 0) {
        EXPECT_EQ(file.RunEnd(n, first, folded), end);
      }
      // The slot for a new record of the key keeps the order wherever it lands.
      int64_t slot = file.SortedSlot(n, folded, static_cast<int64_t>(rng() % (n + 2)) - 1);
      ASSERT_TRUE(slot >= 0 && slot <= n);
      if (slot > 0) {
        EXPECT_LE(CompareNoCase(keyAt(slot - 1), folded), 0);
      }
      if (slot < n) {
        EXPECT_GE(CompareNoCase(keyAt(slot), folded), 0);
      }
    }
  }
}

TEST_P(SortedRecordsTest, RemovingRangesAndTornTails) {
  SortedRecords file(fd_.fd, GetParam().recordSize, GetParam().key);
  std::vector<std::vector<uint8_t>> model;
  for (const char* key : {"a", "b", "b", "B", "c", "d"}) {
    auto rec = Make(key, static_cast<uint8_t>(model.size()));
    model.insert(model.begin() + file.InsertSorted(rec.data()), rec);
  }
  ExpectFileIs(file, model);
  const int64_t first = file.FindFirst("b");
  ASSERT_EQ(first, 1);
  const int64_t end = file.RunEnd(file.Count(), first, "b");
  ASSERT_EQ(end, 4);
  ASSERT_TRUE(file.RemoveRange(file.Count(), first, end));
  model.erase(model.begin() + first, model.begin() + end);
  ExpectFileIs(file, model);
  EXPECT_FALSE(file.RemoveRange(file.Count(), 2, 2));   // empty range
  EXPECT_FALSE(file.RemoveRange(file.Count(), 0, 9));   // beyond the end
  EXPECT_EQ(file.FindFirst("b"), -1);
  // A torn tail is not a record: not counted, not found, and cut by the next insert.
  ASSERT_TRUE(WriteAllAt(fd_.fd, "tor", 3, file.Count() * static_cast<int64_t>(GetParam().recordSize)));
  EXPECT_EQ(file.Count(), 3);
  auto z = Make("z", 9);
  EXPECT_EQ(file.InsertSorted(z.data()), 3);
  model.push_back(z);
  ExpectFileIs(file, model);
  EXPECT_EQ(*FileSize(path_), 4 * GetParam().recordSize);
}

// An insert that cannot have its space (a full disk) leaves the file as it was.
TEST_P(SortedRecordsTest, FailedInsertLeavesTheFileAsItWas) {
  SortedRecords file(fd_.fd, GetParam().recordSize, GetParam().key);
  for (const char* key : {"b", "d", "f"}) file.InsertSorted(Make(key, 0).data());
  const std::string before = *ReadWholeFile(path_);
  for (const char* key : {"a", "e", "g"}) {
    testing::FileSizeLimit cap(before.size() + GetParam().recordSize / 2);
    EXPECT_EQ(file.InsertSorted(Make(key, 1).data()), -1) << key;
    EXPECT_EQ(*ReadWholeFile(path_), before) << key;
  }
}

TEST_P(SortedRecordsTest, EmptyFile) {
  SortedRecords file(fd_.fd, GetParam().recordSize, GetParam().key);
  std::vector<uint8_t> rec(GetParam().recordSize);
  EXPECT_EQ(file.Count(), 0);
  EXPECT_EQ(file.FindFirst("a"), -1);
  EXPECT_EQ(file.LowerBound(0, "a"), 0);
  EXPECT_EQ(file.SortedSlot(0, "a", 5), 0);
  EXPECT_FALSE(file.Read(0, rec.data()));
  EXPECT_FALSE(file.Read(-1, rec.data()));
  EXPECT_EQ(file.InsertSorted(Make("a", 0).data()), 0);
  EXPECT_EQ(file.Count(), 1);
}

}  // namespace
}  // namespace bvk
