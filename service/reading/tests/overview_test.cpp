// The overview side files against a reference model: after every kind of writer (stores, body
// completions, expiry's rewrite, another process's rewrite, a store taken back, torn and missing
// side files, a changed overview.fmt), XOVER, XHDR and NEWNEWS give what the articles and the
// article list themselves give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/pathlock.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/reading/listbuilders.h"
#include "service/store/articledb.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/groupcache.h"
#include "service/store/overviewfile.h"
#include "service/store/tests/news_root.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

std::set<std::string>& Requested() {
  static std::set<std::string> groups;
  return groups;
}
// Readers and writers of several threads ask at once.
std::mutex requestsMutex;
void NoteRequest(std::string_view group) {
  std::lock_guard lock(requestsMutex);
  Requested().insert(std::string(group));
}

std::vector<std::string> SplitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + separator.size()) {
    parts.push_back(text.substr(at, next - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

class OverviewFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = *Settings();
    s.NewsPath = root_.Under("/news");
    s.GroupPath = root_.Under("/groups");
    s.ConfigPath = root_.Under("/etc");
    ASSERT_TRUE(MakeDirectories(s.NewsPath) && MakeDirectories(s.GroupPath) &&
                MakeDirectories(s.ConfigPath));
    ReplaceSettings(s);
    ClearGroupCache();
    Requested().clear();
    SetOverviewRebuildRequest(&NoteRequest);
  }
  void TearDown() override {
    SetOverviewRebuildRequest(nullptr);
    ClearGroupCache();
  }

  static std::string ArticleText(int32_t n, int bodyLines, bool tagged) {
    std::string text = "From: a" + std::to_string(n) + "@b\r\nSubject: article " +
                       std::to_string(n) + "\r\n\tcontinued\r\nDate: 1 Jan 2026\r\nNewsgroups: x\r\n" +
                       "Message-ID: <m" + std::to_string(n) + "@x>\r\n";
    if (n % 3 == 0) text += "References: <m" + std::to_string(n - 1) + "@x>\r\n";
    if (tagged) text += "X-Tag: t" + std::to_string(n) + "\r\n";
    text += "\r\n";
    for (int l = 0; l < bodyLines; ++l) text += "line " + std::to_string(l) + "\r\n";
    return text;
  }
  // The record of article n as the tests store it: dated by its number.
  static ArticleRecord RecordOf(int32_t n, bool withBody = true) {
    ArticleRecord r;
    r.number = n;
    r.messageId = "m" + std::to_string(n) + "@x";
    r.fileName = ArticleFileName(n);
    r.body = withBody ? 1 : 0;
    r.date = 0x5c21;
    r.time = static_cast<uint16_t>(n);
    return r;
  }
  static void WriteArticle(const std::string& dir, int32_t n, int bodyLines, bool scrambled) {
    std::string text = ArticleText(n, bodyLines, n % 2 == 0);
    if (scrambled) {
      ScrambleBytes(text.data(), text.size());
      text.insert(text.begin(), '\0');
    }
    ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, ArticleFileName(n)), text));
  }

  // What the articles give: records by number (the first of a number), each file read.
  static std::string Reference(const std::string& group, std::string_view rangeText,
                               const std::optional<std::string>& header) {
    std::vector<ArticleRecord> records = GroupDatOnDisk(group);
    std::stable_sort(records.begin(), records.end(),
                     [](const ArticleRecord& a, const ArticleRecord& b) { return a.number < b.number; });
    const ArticleRange range = ParseArticleRange(rangeText);
    const std::vector<OverviewField> fields = LoadOverviewFormat();
    ListFile list;
    int64_t last = INT64_MIN;
    for (const ArticleRecord& r : records) {
      if (!range.Contains(r.number) || r.number == last) continue;
      last = r.number;
      const std::string path = JoinPath(GroupDirectoryPath(group), r.fileName);
      std::string text;
      if (!ReadArticleHeaderText(path, text)) continue;
      HeaderRecord h;
      ParseArticleHeader(path, h);
      if (header) {
        if (auto v = OverviewHeaderValue(text, *header)) list.Line(std::to_string(r.number) + " " + *v);
      } else {
        list.Line(OverviewLine(r.number, fields, text, h.Size, h.Lines));
      }
    }
    return list.Data();
  }
  static std::string ReferenceNews(const std::string& group, const NewsDate& since) {
    ListFile list;
    std::string lastId;
    for (const ArticleRecord& r : GroupDatOnDisk(group)) {
      if (!DosStampAfter(r.date, r.time, since, true) || EqualsNoCase(r.messageId, lastId)) continue;
      list.Line("<" + r.messageId + ">");
      lastId = r.messageId;
    }
    return list.Data();
  }
  static void ExpectAnswers(const std::string& group, const NewsDate& since) {
    for (const char* range : {"1-", "5-12", "7", "30-20", "0-3", "40-"}) {
      for (const std::optional<std::string>& header :
           {std::optional<std::string>(), std::optional<std::string>("subject"),
            std::optional<std::string>("X-Tag"), std::optional<std::string>("Bytes")}) {
        ListFile got;
        WriteOverview(group, range, header, got);
        ASSERT_EQ(got.Data(), Reference(group, range, header)) << range << " " << header.value_or("XOVER");
      }
    }
    ListFile news;
    std::string lastId;
    WriteNewNews(news, group, since, {}, lastId);
    ASSERT_EQ(news.Data(), ReferenceNews(group, since));
  }

  // After a writer: the side files stand for the list, or their repair was asked for.
  static bool CurrentOrAskedFor(const std::string& group) {
    const OverviewReader reader(group);
    return (reader.Usable() && !reader.NeedsRebuild()) || Requested().count(group) > 0;
  }

  testing::TestRoot root_;
};

TEST_F(OverviewFilesTest, AnswersEqualTheArticlesAfterEveryKindOfWriter) {
  const std::string g = "comp.over";
  const std::string dir = GroupDirectoryPath(g);
  ASSERT_TRUE(MakeDirectories(dir));
  std::mt19937 random(4242);
  int32_t next = 1;
  uint16_t time = 100;
  int used = 0;
  std::vector<std::pair<std::string, std::string>> away;  // files taken away: path, text
  const int steps = 300;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<ArticleRecord> now = GroupDatOnDisk(g);
    const int op = static_cast<int>(random() % 18);
    if (op <= 5) {  // a store; at times header only, scrambled, or dated before the last (a clock set back)
      const bool headerOnly = random() % 3 == 0;
      // At times a number below the last one listed (one taken back or expired): the list is
      // written anew with the record at its place. Not a number whose old file is to be put back
      // by hand (that would replace the new article behind its unchanged record).
      int32_t number = next;
      if (!now.empty() && random() % 6 == 0) {
        std::set<int32_t> listed;
        for (const auto& r : now) listed.insert(r.number);
        for (const auto& taken : away) listed.insert(ArticleNumberOfFile(BaseName(taken.first)));
        for (int32_t k = 1; k < now.back().number; ++k) {
          if (!listed.count(k)) {
            number = k;
            break;
          }
        }
      }
      WriteArticle(dir, number, headerOnly ? 0 : 1 + static_cast<int>(random() % 4), random() % 4 == 0);
      ArticleRecord r = RecordOf(number, !headerOnly);
      time = static_cast<uint16_t>(random() % 8 == 0 ? time - 5 : time + 1 + random() % 3);
      r.time = time;
      ASSERT_TRUE(AppendArticleRecord(g, r));
      if (number == next) {
        ++next;
      } else {
        EXPECT_TRUE(CurrentOrAskedFor(g));
      }
    } else if (op == 6) {  // a body fetched for a header-only article, under the list's lock
      for (const auto& r : now) {
        // The fetch appends to the article's file: none while it is taken away.
        if (r.body != 0 || !PathExists(JoinPath(dir, r.fileName))) continue;
        PathLock lock(GroupDatPath(g));
        WriteArticle(dir, r.number, 2 + static_cast<int>(random() % 5), random() % 2 == 0);
        MarkArticleComplete(g, r.messageId);
        break;
      }
    } else if (op == 7) {  // expiry: files go, the list is rewritten
      for (const auto& r : now) {
        if (random() % 5 == 0) ::unlink(JoinPath(dir, r.fileName).c_str());
      }
      GroupRecord record;
      ASSERT_TRUE(RebuildGroupIndex(g, record));
      ASSERT_TRUE(MakeDirectories(dir));
    } else if (op == 8) {  // another process rewrites the list and knows nothing of side files
      std::string content;
      for (const auto& r : now) {
        if (random() % 6 == 0) continue;
        auto enc = EncodeArticleRecord(r);
        content.append(enc.begin(), enc.end());
      }
      if (!content.empty()) {
        ASSERT_TRUE(testing::InChildProcess([&] {
          PathLock lock(GroupDatPath(g));
          return WriteFileAtomic(GroupDatPath(g), content);
        }));
      }
    } else if (op == 9) {  // a torn tail or a lost piece of the side files
      const std::string which = JoinPath(dir, random() % 2 ? "overview.idx" : "overview.dat");
      UniqueFd fd(::open(which.c_str(), O_RDWR | O_CLOEXEC));
      if (fd.ok()) {
        const off_t size = ::lseek(fd.fd, 0, SEEK_END);
        if (random() % 2) {
          const std::string junk(static_cast<size_t>(1 + random() % 60), static_cast<char>(random()));
          ASSERT_TRUE(WriteAllAt(fd.fd, junk.data(), junk.size(), size));
        } else {
          ASSERT_EQ(::ftruncate(fd.fd, std::max<off_t>(0, size - static_cast<off_t>(1 + random() % 90))), 0);
        }
      }
    } else if (op == 10) {  // side files gone
      ::unlink(JoinPath(dir, "overview.idx").c_str());
      if (random() % 2) ::unlink(JoinPath(dir, "overview.dat").c_str());
    } else if (op == 11) {  // a store taken back: mostly the last one, at times one before it
      if (!now.empty()) {
        const bool middle = now.size() > 2 && random() % 3 == 0;
        const ArticleRecord& r = middle ? now[random() % (now.size() - 1)] : now.back();
        ASSERT_TRUE(RemoveArticleRecord(g, r.number));
        if (middle) {
          EXPECT_TRUE(CurrentOrAskedFor(g));
        }
      }
    } else if (op == 12) {  // the administrator's field list changes
      if (random() % 2) {
        ASSERT_TRUE(WriteFileAtomic(OverviewFormatPath(), "Subject:\r\nX-Tag:full\r\nLines:\r\nFrom:\r\n"));
      } else {
        ::unlink(OverviewFormatPath().c_str());
      }
    } else if (op <= 15) {  // the repair of what readers found stale
      for (const std::string& group : Requested()) ASSERT_TRUE(BuildOverviewFiles(group));
      Requested().clear();
    } else if (op == 16) {  // an article file taken away by hand, the side files made meanwhile
      if (!now.empty()) {
        const ArticleRecord& r = now[random() % now.size()];
        const std::string path = JoinPath(dir, r.fileName);
        if (auto text = ReadWholeFile(path)) {
          away.emplace_back(path, *text);
          ::unlink(path.c_str());
        }
        if (random() % 2) {
          ASSERT_TRUE(BuildOverviewFiles(g));
        }
      }
    } else {  // and put back
      for (const auto& [path, text] : away) ASSERT_TRUE(WriteFileAtomic(path, text));
      away.clear();
    }
    const OverviewReader reader(g);
    if (reader.Usable() && !reader.NeedsRebuild()) ++used;
    NewsDate since{0x5c21, static_cast<uint16_t>(random() % (time + 10))};
    ExpectAnswers(g, since);
  }
  // The side files, not the fallback, answered most of the time.
  EXPECT_GT(used, steps / 2);
}

// Readers skip the look at each article file while the group's directory stays as it was when
// they saw the files: a file removed by hand after that is still left out. The directory's time
// is set by the test: long ago, so that what was seen is kept; or later than the look (as the
// coarse clock of the file system may give a change just after it), put back after the removal as
// a removal within the same step of that clock leaves it, so that only the time's being recent
// tells that the files must be looked at again.
TEST_F(OverviewFilesTest, AFileRemovedByHandAfterAnAnswerIsLeftOutOfTheNext) {
  const std::string g = "alt.removed";
  const std::string dir = GroupDirectoryPath(g);
  ASSERT_TRUE(MakeDirectories(dir));
  constexpr int32_t kArticles = 40;
  for (int32_t n = 1; n <= kArticles; ++n) {
    WriteArticle(dir, n, 2, false);
    const ArticleRecord r = RecordOf(n);
    ASSERT_TRUE(AppendArticleRecord(g, r));
  }
  ASSERT_TRUE(OverviewReader(g).Usable());
  auto setDirectoryTime = [&](int64_t ns) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
  };
  auto expectAnswers = [&](const std::string& what) {
    for (const char* range : {"1-40", "5-25", "7", "30-"}) {
      for (const std::optional<std::string>& header :
           {std::optional<std::string>(), std::optional<std::string>("Subject")}) {
        ListFile got;
        WriteOverview(g, range, header, got);
        ASSERT_EQ(got.Data(), Reference(g, range, header)) << what << " " << range << " " << header.value_or("XOVER");
      }
    }
  };
  const int64_t kHour = 3600 * int64_t{1000000000};
  const struct {
    const char* what;
    int64_t directoryTime;  // from now
    bool putBack;           // the time as it was before the removal
    std::vector<int32_t> removed;
  } kCases[] = {
      {"a directory unchanged for long", -kHour, false, {7}},
      {"more after the first", -kHour, false, {8, 20, 40}},
      {"a directory changed just after the look", kHour, true, {12}},
      {"again", kHour, true, {5, 30}},
  };
  for (const auto& c : kCases) {
    const int64_t time = ClockNs(CLOCK_REALTIME) + c.directoryTime;
    setDirectoryTime(time);
    expectAnswers(std::string(c.what) + ", before");
    expectAnswers(std::string(c.what) + ", again");  // answered from what the first saw
    for (int32_t n : c.removed) ASSERT_EQ(::unlink(JoinPath(dir, ArticleFileName(n)).c_str()), 0);
    if (c.putBack) setDirectoryTime(time);
    expectAnswers(std::string(c.what) + ", after the removal");
  }
  EXPECT_TRUE(Requested().empty());
}

TEST_F(OverviewFilesTest, EveryRecordHasItsSlotAfterStoresAndARebuild) {
  const std::string g = "alt.slots";
  const std::string dir = GroupDirectoryPath(g);
  ASSERT_TRUE(MakeDirectories(dir));
  for (int32_t n = 1; n <= 300; ++n) {
    WriteArticle(dir, n, 3, n % 7 == 0);
    const ArticleRecord r = RecordOf(n);
    ASSERT_TRUE(AppendArticleRecord(g, r));
  }
  for (int round = 0; round < 2; ++round) {
    const OverviewReader reader(g);
    ASSERT_TRUE(reader.Usable());
    EXPECT_EQ(reader.Slots(), 300);
    EXPECT_EQ(reader.Records(), 300);
    EXPECT_FALSE(reader.NeedsRebuild());
    EXPECT_EQ(reader.LowerBound(150), 149);
    EXPECT_EQ(reader.LowerBound(301), 300);
    EXPECT_EQ(reader.FirstDatedFrom(OverviewStamp(0x5c21, 200)), 199);
    std::vector<OverviewReader::Item> items;
    ASSERT_TRUE(reader.ReadItems(0, 300, items));
    for (const auto& item : items) EXPECT_TRUE(item.good) << item.place;
    ASSERT_TRUE(BuildOverviewFiles(g));
  }
  EXPECT_TRUE(Requested().empty());
  // The group's last article goes: its list and its side files go with the directory.
  for (const DirEntry& e : ListDirectory(dir, "*.in")) ::unlink(JoinPath(dir, e.name).c_str());
  GroupRecord record;
  ASSERT_TRUE(RebuildGroupIndex(g, record));
  EXPECT_FALSE(PathExists(dir));
}

// A store appends where the last one left the side files while nobody else wrote them; after
// every other writer between two stores (in this process or another, under the list's lock or by
// hand) the next store still leaves a slot for every record, or asks for their repair.
TEST_F(OverviewFilesTest, AStoreAfterAnotherWriterKeepsEverySlot) {
  const std::string g = "alt.between";
  const std::string dir = GroupDirectoryPath(g);
  ASSERT_TRUE(MakeDirectories(dir));
  const std::string index = JoinPath(dir, "overview.idx"), data = JoinPath(dir, "overview.dat");
  auto cutBy = [](const std::string& path, off_t bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.ok() && ::ftruncate(fd.fd, ::lseek(fd.fd, 0, SEEK_END) - bytes) == 0;
  };
  auto grow = [](const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.ok() && WriteAllAt(fd.fd, "junk", 4, ::lseek(fd.fd, 0, SEEK_END));
  };
  int32_t next = 1;
  auto store = [&] {
    WriteArticle(dir, next, 2, false);
    ArticleRecord r;
    r.number = next;
    r.messageId = "m" + std::to_string(next) + "@x";
    r.fileName = ArticleFileName(next);
    r.body = next % 2;
    r.date = 0x5c21;
    r.time = static_cast<uint16_t>(next);
    ++next;
    return AppendArticleRecord(g, r);
  };
  const std::vector<std::pair<std::string, std::function<bool()>>> writers = {
      {"none", [] { return true; }},
      {"another process's rebuild", [&] { return testing::InChildProcess([&] { return BuildOverviewFiles(g); }); }},
      {"another process's store", [&] { return testing::InChildProcess([&] { return store(); }) && (++next, true); }},
      {"this process's repair", [&] { return BuildOverviewFiles(g); }},
      {"a body completion",
       [&] {
         PathLock lock(GroupDatPath(g));
         WriteArticle(dir, next - 1, 5, false);
         return MarkArticleComplete(g, "m" + std::to_string(next - 1) + "@x");
       }},
      {"the last store taken back", [&] { return RemoveArticleRecord(g, --next); }},
      {"the index file cut by hand", [&] { return cutBy(index, kOverviewSlotSize); }},
      {"the index file cut inside a slot", [&] { return cutBy(index, 7); }},
      {"the data file cut by hand", [&] { return cutBy(data, 3); }},
      {"the index file grown by hand", [&] { return grow(index); }},
      {"the data file grown by hand", [&] { return grow(data); }},
      {"the side files removed", [&] { return ::unlink(index.c_str()) == 0 && ::unlink(data.c_str()) == 0; }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store());
    ASSERT_TRUE(write());
    Requested().clear();
    ASSERT_TRUE(store());
    ASSERT_TRUE(store());
    const OverviewReader reader(g);
    if (Requested().count(g)) {
      ASSERT_TRUE(BuildOverviewFiles(g));
      Requested().clear();
      continue;
    }
    ASSERT_TRUE(reader.Usable());
    EXPECT_EQ(reader.Slots(), reader.Records());
    // Those of the two stores whole (a piece cut by hand may have taken an older entry).
    std::vector<OverviewReader::Item> items;
    ASSERT_TRUE(reader.ReadItems(reader.Slots() - 2, reader.Slots(), items));
    for (const auto& item : items) EXPECT_TRUE(item.good) << item.place;
    ExpectAnswers(g, NewsDate{0x5c21, 0});
  }
}

// A store makes its article's entry from the text it writes: the entry is the one its file gives,
// plain or scrambled, whatever the text's line ends; where only the file tells, none is made.
TEST_F(OverviewFilesTest, AnEntryMadeFromTheTextEqualsTheOneMadeFromTheFile) {
  const std::string dir = root_.Under("/texts");
  ASSERT_TRUE(MakeDirectories(dir));
  const std::string head = "From: a@b\r\nSubject: one\r\n\ttwo\r\nMessage-ID: <t@x>\r\nX-Tag: t\r\n";
  auto padded = [&](size_t end) {  // a header whose CR LF CR LF starts at `end`
    std::string h = head + "X-Pad: ";
    h += std::string(end - h.size(), 'p') + "\r\n";
    return h + "\r\nbody\r\n";
  };
  struct Case {
    std::string text;
    bool made;
  };
  const std::vector<Case> cases = {
      {ArticleText(1, 3, true), true},
      {ArticleText(3, 0, false), true},
      {head + "\r\n", true},
      {head + "\r\nno end", true},
      {head + "\r\nbare\nlf\rcr\r\n\r\n\r\nlast\r", true},
      {head + "\r\n\r\n\r\n", true},
      {padded(16 * 1024 - 4), true},
      {padded(16 * 1024 - 3), false},
      {padded(40 * 1024), false},
      {"\r\nbody only\r\n\r\nmore\r\n", false},
      {head + "no empty line", false},
  };
  const std::vector<std::string> fields = CurrentOverviewFields();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::optional<std::string> fromText = MakeOverviewEntryFromText(cases[i].text, fields);
    EXPECT_EQ(fromText.has_value(), cases[i].made) << i;
    if (!fromText) continue;
    for (bool scrambled : {false, true}) {
      std::string bytes = cases[i].text;
      if (scrambled) {
        ScrambleBytes(bytes.data(), bytes.size());
        bytes.insert(bytes.begin(), '\0');
      }
      const std::string path = JoinPath(dir, ArticleFileName(static_cast<int32_t>(i + 1)));
      ASSERT_TRUE(WriteFileAtomic(path, bytes));
      EXPECT_EQ(fromText, MakeOverviewEntry(path, fields)) << i << (scrambled ? " scrambled" : "");
    }
  }
}

// A rewrite of group.dat by rename makes the side files stale; their rebuild takes the entry of
// each record that its old slot was made for from the old files and reads the other articles.
// Hand-edited article files show which entries were taken: an edit behind an unchanged record is
// not seen (as readers of the old files did not see it), one behind a changed record is.
TEST_F(OverviewFilesTest, ARebuildTakesTheEntriesOfUnchangedRecordsFromTheOldSideFiles) {
  const std::vector<std::string> fields = CurrentOverviewFields();
  for (const bool dataReplaced : {false, true}) {
    SCOPED_TRACE(dataReplaced ? "overview.dat replaced" : "side files as written");
    const std::string g = dataReplaced ? "alt.rewrite.other" : "alt.rewrite";
    const std::string dir = GroupDirectoryPath(g);
    ASSERT_TRUE(MakeDirectories(dir));
    std::vector<ArticleRecord> records;
    for (int32_t n = 1; n <= 40; ++n) {
      WriteArticle(dir, n, 2, n % 4 == 0);
      const ArticleRecord r = RecordOf(n);
      ASSERT_TRUE(AppendArticleRecord(g, r));
      records.push_back(r);
    }
    std::vector<OverviewReader::Item> before;
    std::vector<std::string> oldEntries;
    {
      const OverviewReader old(g);
      ASSERT_TRUE(old.ReadItems(0, 40, before));
      for (const OverviewReader::Item& item : before) oldEntries.emplace_back(item.entry);
    }
    auto edit = [&](int32_t n) {
      ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, ArticleFileName(n)),
                                  "From: e@x\r\nSubject: edited " + std::to_string(n) +
                                      "\r\nMessage-ID: <m" + std::to_string(n) + "@x>\r\n\r\nbody\r\n"));
    };
    edit(10);  // record unchanged
    edit(20);  // and its record changed
    edit(35);  // and its old entry damaged
    records[19].time += 7;
    records.erase(records.begin() + 29);  // number 30 leaves the list
    {
      const OverviewSlot& slot = before[34].slot;
      UniqueFd data(::open(JoinPath(dir, "overview.dat").c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(data.ok());
      ASSERT_TRUE(WriteAllAt(data.fd, "#", 1, static_cast<off_t>(slot.offset + slot.length / 2)));
    }
    if (dataReplaced) {
      const std::optional<std::string> bytes = ReadWholeFile(JoinPath(dir, "overview.dat"));
      ASSERT_TRUE(bytes && WriteFileAtomic(JoinPath(dir, "overview.dat"), *bytes));
    }
    std::string content;
    for (const ArticleRecord& r : records) {
      const auto enc = EncodeArticleRecord(r);
      content.append(enc.begin(), enc.end());
    }
    {
      PathLock lock(GroupDatPath(g));
      ASSERT_TRUE(WriteFileAtomic(GroupDatPath(g), content));
    }
    EXPECT_TRUE(OverviewReader(g).NeedsRebuild());

    ASSERT_TRUE(BuildOverviewFiles(g));
    const OverviewReader reader(g);
    ASSERT_TRUE(reader.Usable());
    ASSERT_FALSE(reader.NeedsRebuild());
    std::vector<OverviewReader::Item> after;
    ASSERT_TRUE(reader.ReadItems(0, reader.Slots(), after));
    ASSERT_EQ(after.size(), records.size());
    for (size_t i = 0; i < after.size(); ++i) {
      const int32_t n = records[i].number;
      SCOPED_TRACE("article " + std::to_string(n));
      ASSERT_TRUE(after[i].good);
      EXPECT_EQ(after[i].slot.number, n);
      const bool fromFile = n == 20 || n == 35 || (dataReplaced && n == 10);
      const std::string& old = oldEntries[static_cast<size_t>(n - 1)];
      EXPECT_EQ(after[i].entry, fromFile ? MakeOverviewEntry(JoinPath(dir, ArticleFileName(n)), fields).value()
                                         : old);
      if (fromFile) {
        EXPECT_NE(after[i].entry, old);  // the edit shows
      }
    }
  }
}

// Stores, body completions and readers at once: every line served is whole and the article's.
TEST_F(OverviewFilesTest, ReadersBesideStoresSeeNothingTorn) {
  const std::string g = "comp.busy";
  const std::string dir = GroupDirectoryPath(g);
  ASSERT_TRUE(MakeDirectories(dir));
  constexpr int kStores = 400;
  std::atomic<int> stored{0};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    for (int32_t n = 1; n <= kStores; ++n) {
      WriteArticle(dir, n, n % 2 ? 0 : 2, n % 5 == 0);
      const ArticleRecord r = RecordOf(n, n % 2 == 0);
      if (!AppendArticleRecord(g, r)) failed = true;
      stored = n;
    }
  });
  std::thread completer([&] {
    for (int32_t n = 1; n <= kStores; n += 2) {
      while (stored.load() < n && !failed) std::this_thread::yield();
      PathLock lock(GroupDatPath(g));
      WriteArticle(dir, n, 4, false);
      MarkArticleComplete(g, "m" + std::to_string(n) + "@x");
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> lines{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (stored.load() < kStores && !failed) {
        ListFile list;
        WriteOverview(g, "1-", std::nullopt, list);
        for (const std::string& line : SplitOn(list.Data(), "\r\n")) {
          if (line.empty()) continue;
          const std::vector<std::string> f = SplitOn(line, "\t");
          const std::string n = f.empty() ? "" : f[0];
          if (f.size() != 9 || f[1] != "article " + n + " continued" || f[2] != "a" + n + "@b" ||
              f[4] != "<m" + n + "@x>" || !IsNumber(f[6]) || !IsNumber(f[7]) || f[8] != "Xref: ") {
            ADD_FAILURE() << line;
            failed = true;
          }
          ++lines;
        }
      }
    });
  }
  writer.join();
  completer.join();
  for (auto& r : readers) r.join();
  EXPECT_FALSE(failed);
  ListFile list;
  WriteOverview(g, "1-", std::nullopt, list);
  EXPECT_EQ(list.Data(), Reference(g, "1-", std::nullopt));
  EXPECT_TRUE(OverviewReader(g).Usable());
}

}  // namespace
}  // namespace bvk
