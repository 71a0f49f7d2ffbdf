/*
 * Tests GroupList, the reader's view of a group's list file of fixed-size encoded article records,
 * by comparing its answers with searches over the same numbers held in a vector. ListOf writes the
 * records for the numbers to a file atomically, optionally followed by a partial record, and opens
 * a read-only view on it. The first test checks Count, Low, High, FirstAtLeast, Find, After,
 * Before and ForRange against std::lower_bound and std::upper_bound for many layouts. The other
 * two tests check that a torn trailing record is not counted, and that a file cut after the view
 * was opened is searched as it is now.
 */
#include "service/store/grouplist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// The id and file name come from the number, so a record read back can be checked against the
// number it carries; 42 gives "m42@x".
ArticleRecord Numbered(int32_t number) {
  ArticleRecord r;
  r.number = number;
  r.messageId = "m" + std::to_string(number) + "@x";
  r.fileName = ArticleFileName(number);
  r.body = 1;
  return r;
}

// A list file of the numbers (ascending), viewed as a reader opens it.
GroupList ListOf(const std::string& path, const std::vector<int32_t>& numbers,
                 std::string tail = "") {
  std::string content;
  for (int32_t n : numbers) {
    auto enc = EncodeArticleRecord(Numbered(n));
    content.append(enc.begin(), enc.end());
  }
  // The tail goes after the whole records, which is how a test leaves a partial record at the end.
  EXPECT_TRUE(WriteFileAtomic(path, content + tail));
  // The view keeps the descriptor through a shared pointer, so the file stays open after this
  // function returns.
  return GroupList::OfFile(std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

// Every search the readers make agrees with a search of the numbers in memory, for lists whose
// numbers are laid out as real groups have them: dense, thinned by expiry, one large gap, runs far
// apart, a number listed twice, and sizes around one block of the search.
TEST(GroupList, SearchesAgreeWithTheNumbersForEveryLayout) {
  testing::TestRoot root;
  const std::string path = root.Under("/group.dat");
  // The fixed seed makes the layouts and probes the same on every run.
  std::mt19937 random(48);
  struct Layout {
    const char* name;
    std::vector<int32_t> numbers;
  };
  std::vector<Layout> layouts;
  auto dense = [](int32_t from, int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(from + i);
    return v;
  };
  layouts.push_back({"empty", {}});
  layouts.push_back({"one", {7}});
  // These sizes lie on either side of one block of the search, to catch errors at block
  // boundaries.
  for (int32_t n : {22, 23, 24, 47}) layouts.push_back({"around a block", dense(1, n)});
  layouts.push_back({"dense", dense(1, 100000)});
  {
    std::vector<int32_t> v;
    for (int32_t n = 1; n < 300000; ++n) {
      if (random() % 3 == 0) v.push_back(n);
    }
    layouts.push_back({"thinned", v});
  }
  {
    std::vector<int32_t> v = dense(1, 5000);
    // The second run starts near INT32_MAX, leaving a gap of about two billion between two dense
    // runs of 5000.
    auto late = dense(2000000000, 5000);
    v.insert(v.end(), late.begin(), late.end());
    layouts.push_back({"one large gap", v});
  }
  {
    std::vector<int32_t> v;
    for (int32_t run = 0; run < 40; ++run) {
      auto r = dense(run * 1000000 + static_cast<int32_t>(random() % 1000), 100 + static_cast<int32_t>(random() % 400));
      v.insert(v.end(), r.begin(), r.end());
    }
    layouts.push_back({"runs far apart", v});
  }
  // With duplicates, FirstAtLeast must land on the first copy, as lower_bound does: 3 at index 2,
  // 9 at index 5.
  layouts.push_back({"a number twice", {1, 2, 3, 3, 4, 9, 9, 10}});
  {
    std::vector<int32_t> v = {INT32_MIN + 1, -5, 0};
    auto d = dense(1, 40);
    v.insert(v.end(), d.begin(), d.end());
    v.push_back(INT32_MAX);
    layouts.push_back({"extremes", v});
  }

  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name + (" of " + std::to_string(layout.numbers.size())));
    const auto& v = layout.numbers;
    GroupList list = ListOf(path, v);
    ASSERT_TRUE(list.Exists());
    ASSERT_EQ(list.Count(), static_cast<int64_t>(v.size()));
    EXPECT_EQ(list.Low(), v.empty() ? 0 : v.front());
    EXPECT_EQ(list.High(), v.empty() ? 0 : v.back());
    // Probes are 64-bit so that at + d may step past the int32 range near the extremes; such
    // probes are skipped below.
    std::vector<int64_t> probes = {INT32_MIN, INT32_MAX, 0, -1, 1};
    for (int i = 0; i < 400 && !v.empty(); ++i) {
      int32_t at = v[random() % v.size()];
      for (int64_t d : {-1, 0, 1}) probes.push_back(at + d);
      // The span is computed modulo 2^64, which gives the true distance even for a negative front:
      // INT32_MAX - (INT32_MIN + 1) + 1 = 4294967295.
      probes.push_back(static_cast<int64_t>(v.front()) +
                       static_cast<int64_t>(random() % (static_cast<uint64_t>(v.back()) - v.front() + 1)));
    }
    for (int64_t p : probes) {
      if (p < INT32_MIN || p > INT32_MAX) continue;
      const int32_t n = static_cast<int32_t>(p);
      auto lower = std::lower_bound(v.begin(), v.end(), n);
      auto at = list.FirstAtLeast(n);
      ASSERT_EQ(at.has_value(), lower != v.end()) << n;
      if (at) {
        ASSERT_EQ(at->index, lower - v.begin()) << n;
        ASSERT_EQ(at->record.number, *lower) << n;
        ASSERT_EQ(at->record.messageId, "m" + std::to_string(*lower) + "@x") << n;
      }
      auto found = list.Find(n);
      ASSERT_EQ(found.has_value(), lower != v.end() && *lower == n) << n;
      auto after = list.After(p);
      auto above = std::upper_bound(v.begin(), v.end(), n);
      ASSERT_EQ(after.has_value(), above != v.end()) << n;
      if (after) { ASSERT_EQ(after->number, *above) << n; }
      auto before = list.Before(p);
      // Before has a value whenever some number lies below n. The expected record is the one just
      // before lower, so in {1, 2, 3, 3, 4} Before(3) is 2.
      ASSERT_EQ(before.has_value(), lower != v.begin()) << n;
      if (before) { ASSERT_EQ(before->number, *(lower - 1)) << n; }
    }
    // Ranges: as the numbers between the bounds, in order.
    for (int i = 0; i < 50 && !v.empty(); ++i) {
      // a starts up to 2 below a listed number, and b can be up to 100 below a, so empty and
      // reversed ranges are walked too.
      int64_t a = v[random() % v.size()] - static_cast<int64_t>(random() % 3);
      int64_t b = a + static_cast<int64_t>(random() % 2000) - 100;
      std::vector<int32_t> want, got;
      for (int32_t n : v) {
        if (n >= a && n <= b) want.push_back(n);
      }
      ASSERT_TRUE(list.ForRange(a, b, [&](const ArticleRecord& r) {
        got.push_back(r.number);
        return true;
      }));
      ASSERT_EQ(got, want) << a << "-" << b;
    }
  }
}

TEST(GroupList, ATornLastRecordIsNotYetARecord) {
  testing::TestRoot root;
  const std::string path = root.Under("/group.dat");
  auto enc = EncodeArticleRecord(Numbered(3));
  // Only the first 100 bytes of record 3 follow the two whole records, so the count and the high
  // number stay at 2.
  GroupList list = ListOf(path, {1, 2}, std::string(enc.begin(), enc.begin() + 100));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.High(), 2);
  EXPECT_FALSE(list.Find(3));
  EXPECT_FALSE(list.After(2));
}

TEST(GroupList, AListCutBehindTheViewIsSearchedAsItIsNow) {
  testing::TestRoot root;
  const std::string path = root.Under("/group.dat");
  GroupList list = ListOf(path, {1, 2, 3});
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // The file is cut to two records through a second descriptor, after the view was opened.
    ASSERT_EQ(::ftruncate(fd.fd, 2 * static_cast<off_t>(kArticleRecordSize)), 0);
  }
  // Record 3 was there when the view was opened, but the search reads the file as it is now.
  EXPECT_FALSE(list.Find(3));
  // What is still there is found, in a search and in a walk.
  EXPECT_TRUE(list.Find(2));
  std::vector<int32_t> walked;
  EXPECT_TRUE(list.ForRange(1, 3, [&](const ArticleRecord& r) {
    walked.push_back(r.number);
    return true;
  }));
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2}));
  // A fresh view over the same descriptor reports the figures of the cut file.
  GroupList now = GroupList::OfFile(list.File());
  EXPECT_EQ(now.Count(), 2);
  EXPECT_EQ(now.High(), 2);
  EXPECT_TRUE(now.Find(2));
}

}  // namespace
}  // namespace bvk
