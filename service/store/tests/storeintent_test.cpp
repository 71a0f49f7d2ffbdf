// The intent record of a store and the recovery at start: a store cut off after any of its steps
// is taken back whole, a store still going on is left alone.
#include "service/store/storeintent.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/groupstore.h"
#include "service/store/headercheck.h"
#include "service/store/storepipeline.h"
#include "service/store/tests/database_snapshot.h"
#include "service/store/tests/news_root.h"
#include "service/store/tests/received_header.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

ArticleSlot Slot(const std::string& group, int32_t number, int64_t size = 10) {
  ArticleSlot slot;
  slot.record.name = group;
  slot.number = number;
  slot.size = size;
  slot.previousLow = 1;
  slot.previousHigh = number - 1;
  slot.previousDate = 0x5821;
  slot.previousTime = 0x6000;
  return slot;
}

TEST(IntentRecord, ReadsBackWhatWasWrittenUpToATornLine) {
  const std::string id = "odd id%\twith blanks@x";
  const std::string head = EncodeIntentHead(id, "peer.idx");
  const std::string two = EncodeIntentSlot(Slot("x.a", 7, 3000000000LL)) + EncodeIntentSlot(Slot("x.b", 2));
  const struct {
    const char* what;
    std::string text;
    bool ok;
    std::vector<std::string> slots;  // group/number/undone
  } cases[] = {
      {"whole", head + two, true, {"x.a/7/0", "x.b/2/0"}},
      {"torn slot", head + two.substr(0, two.size() - 3), true, {"x.a/7/0"}},
      {"torn head", head.substr(0, head.size() - 1), false, {}},
      {"undone", head + two + EncodeIntentUndone(1), true, {"x.a/7/0", "x.b/2/1"}},
      {"torn undone", head + two + "undone 0", true, {"x.a/7/0", "x.b/2/0"}},
      {"no path out of the database",
       head + EncodeIntentSlot(Slot("../etc", 3)) + EncodeIntentSlot(Slot("x.c", 0)) +
           EncodeIntentSlot(Slot("x.d", 4)) + EncodeIntentUndone(2),
       true, {"x.d/4/1"}},
      {"bad index name", EncodeIntentHead(id, "../index.dat") + two, false, {}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    IntentRecord r;
    EXPECT_EQ(DecodeIntent(c.text, r), c.ok) << c.what;
    std::vector<std::string> slots;
    for (size_t i = 0; i < r.reserved.size(); ++i) {
      slots.push_back(r.reserved[i].record.name + "/" + std::to_string(r.reserved[i].number) + "/" +
                      (r.undone[i] ? "1" : "0"));
    }
    EXPECT_EQ(slots, c.slots) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(r.messageId, id) << c.what;
    EXPECT_EQ(r.indexFile, "peer.idx") << c.what;
  }
  IntentRecord r;
  ASSERT_TRUE(DecodeIntent(head + two, r));
  const ArticleSlot& a = r.reserved[0];
  EXPECT_EQ(a.size, 3000000000LL);
  EXPECT_EQ(a.fileName, "00000007.in");
  EXPECT_EQ(a.path, JoinPath(GroupDirectoryPath("x.a"), "00000007.in"));
  EXPECT_EQ(a.previousHigh, 6);
  EXPECT_EQ(a.previousDate, 0x5821);
  EXPECT_EQ(a.previousTime, 0x6000);
  EXPECT_TRUE(a.listed && a.indexed);  // how far the store got is not known
  EXPECT_TRUE(IsIntentFileName("store123-4.int"));
  EXPECT_FALSE(IsIntentFileName("hlm01020304.tmp"));
  EXPECT_FALSE(IsIntentFileName("store.int"));
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ReplaceSettings(NewsRootSettings(root_, "h")); }

  static void AddGroup(const std::string& name) {
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup | groupflags::kPosting;
    CatalogStoreGroup(g, false);
  }
  static GroupRecord Group(const std::string& name) {
    GroupRecord g;
    FindGroup(name, g, false);
    return g;
  }
  static std::string Article(const std::string& id, const std::string& groups) {
    return "From: a@x\r\nNewsgroups: " + groups + "\r\nSubject: s\r\nMessage-ID: <" + id +
           ">\r\n\r\nbody of " + id;
  }
  static int File(std::string_view text) {
    int fd = memfd_create("upload", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
  }
  static void StoreWhole(const std::string& id, const std::string& groups) {
    int fd = File(Article(id, groups));
    std::string error;
    EXPECT_TRUE(StoreReceivedArticle(fd, error, StoreOptions{})) << error;
    close(fd);
  }
  static std::string Text(const std::string& intentPath) {
    return std::string(IntentText(ReadWholeFile(intentPath).value_or("")));
  }
  // The intent files that would take a store back: a thread's idle file has no text.
  static std::vector<std::string> Intents() {
    std::vector<std::string> names;
    for (const DirEntry& e : ListDirectory(Settings()->TempPath, "store*.int")) {
      if (!IntentText(ReadWholeFile(JoinPath(Settings()->TempPath, e.name)).value_or("")).empty()) {
        names.push_back(e.name);
      }
    }
    return names;
  }
  // Runs a store of the article through `steps` of its steps (0: the slots reserved, 1: the
  // texts written, 2: the index records, 3: the article records) and leaves its intent file as a
  // killed process would.
  static std::string CutOffStore(const std::string& id, const std::vector<std::string>& groups,
                                 int steps) {
    std::string list;
    for (const auto& g : groups) list += (list.empty() ? "" : ",") + g;
    const std::string text = Article(id, list);
    HeaderRecord header = ReceivedHeader(text);
    std::string path, left;
    {
      StoreIntent intent(id, "index.dat");
      std::vector<ArticleSlot> slots(groups.size());
      {
        for (size_t i = 0; i < groups.size(); ++i) {
          GroupRecord record = Group(groups[i]);
          EXPECT_EQ(ReserveArticleSlot(record, static_cast<int64_t>(text.size()), false, slots[i],
                                       nullptr, &intent),
                    SlotResult::kReserved);
        }
      }
      int fd = File(text);
      SlotWriter writer(slots, fd, header, "", "index.dat");
      writer.UseReceivedText(text);
      if (steps >= 1) {
        EXPECT_TRUE(writer.WriteTexts());
      }
      if (steps >= 2) {
        EXPECT_TRUE(writer.InsertIndexRecords());
      }
      if (steps >= 3) {
        EXPECT_TRUE(writer.AppendRecords());
      }
      close(fd);
      for (ArticleSlot& s : slots) {
        if (s.fd >= 0) close(s.fd);
      }
      path = intent.Path();
      left = ReadWholeFile(path).value_or("");
    }  // the intent goes with the object; the killed process left it
    EXPECT_FALSE(left.empty());
    EXPECT_TRUE(WriteFileAtomic(path, left, 0600));
    return path;
  }

  testing::TestRoot root_;
};

TEST_F(RecoveryTest, AStoreCutOffAfterAnyStepIsTakenBackWhole) {
  AddGroup("x.a");
  AddGroup("x.b");
  for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@x", "x.a,x.b");
  const char* const stepNames[] = {"reserved", "texts written", "indexed", "records appended"};
  for (int steps = 0; steps <= 3; ++steps) {
    SCOPED_TRACE(stepNames[steps]);
    const auto before = testing::TakeDatabaseSnapshot();
    const int32_t lastNumber = Group("x.a").lastNumber;
    const std::string intent = CutOffStore("cut" + std::to_string(steps) + "@x", {"x.a", "x.b"}, steps);
    ASSERT_NE(testing::TakeDatabaseSnapshot(), before);
    EXPECT_EQ(RecoverStoreIntents(), 1);
    EXPECT_TRUE(Intents().empty());
    const bool listed = steps == 3;
    // A number no list held goes back with the rest; a listed one may have been seen by a
    // reader: it stays given and the high stays at it.
    EXPECT_EQ(Group("x.a").lastNumber, listed ? lastNumber + 1 : lastNumber);
    EXPECT_EQ(Group("x.a").high, listed ? lastNumber + 1 : lastNumber);
    auto restored = testing::TakeDatabaseSnapshot();
    if (listed) {
      for (auto& [path, data] : restored.files) {
        if (path.ends_with(".cat")) data = before.files.at(path);
      }
    }
    EXPECT_EQ(restored, before);
    // A recovery cut off itself after taking back every slot gives nothing back twice.
    const auto recovered = testing::TakeDatabaseSnapshot();
    const int32_t lastAfter = Group("x.a").lastNumber;
    ASSERT_TRUE(WriteFileAtomic(intent, EncodeIntentHead("cut@x", "index.dat") +
                                            EncodeIntentSlot(Slot("x.a", lastNumber + 1)) +
                                            EncodeIntentUndone(0)));
    RecoverStoreIntents();
    EXPECT_EQ(testing::TakeDatabaseSnapshot(), recovered);
    EXPECT_EQ(Group("x.a").lastNumber, lastAfter);
  }
  IndexRecord found;
  for (int i = 0; i < 3; ++i) EXPECT_GE(IndexFind("old" + std::to_string(i) + "@x", "index.dat", found, -1), 0);
  EXPECT_EQ(Group("x.a").count, 3);
}

// A thread's file is written over, not truncated, between its stores: a store cut off after a
// longer one must take back its own slots only.
// Two stores of one group cut off side by side: whichever is taken back first, the group's high
// ends at what the group holds, not at the other store's number.
TEST_F(RecoveryTest, StoresCutOffSideBySideLeaveTheHighAtWhatTheGroupHolds) {
  AddGroup("x.a");
  for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@x", "x.a");
  // The lower number's intent is recovered first (intent files go in name order).
  // With the thread's own file held, each cut-off store leaves a file of its own.
  StoreIntent outer("outer@x", "index.dat");
  ASSERT_TRUE(outer.Prepare());
  const std::string lower = CutOffStore("cut4@x", {"x.a"}, 1);
  ASSERT_EQ(::rename(lower.c_str(), JoinPath(Settings()->TempPath, "store0-1.int").c_str()), 0);
  CutOffStore("cut5@x", {"x.a"}, 1);
  outer.Done();
  ASSERT_EQ(Group("x.a").high, 5);
  EXPECT_EQ(RecoverStoreIntents(), 2);
  const GroupRecord g = Group("x.a");
  EXPECT_EQ(g.high, 3);
  EXPECT_EQ(g.low, 1);
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.lastNumber, 4);  // 5 was the last given when it went back; 4 was not
}

// A store refused while another of the group goes on: the number goes back only while no later
// one was given, and the high never goes below a number that is held.
TEST_F(RecoveryTest, ReleasedSlotsGiveBackOnlyTheLastNumberAndKeepTheHighAtWhatIsHeld) {
  AddGroup("x.a");
  for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@x", "x.a");
  for (bool lowerFirst : {true, false}) {
    SCOPED_TRACE(lowerFirst ? "lower released first" : "higher released first");
    const int32_t base = Group("x.a").lastNumber;
    std::vector<ArticleSlot> slots(2);
    for (ArticleSlot& slot : slots) {
      GroupRecord record = Group("x.a");
      ASSERT_EQ(ReserveArticleSlot(record, 10, false, slot), SlotResult::kReserved);
    }
    ASSERT_EQ(slots[1].number, base + 2);
    ArticleSlot& first = slots[lowerFirst ? 0 : 1];
    ArticleSlot& second = slots[lowerFirst ? 1 : 0];
    ReleaseArticleSlot(first, "x@x", "index.dat");
    GroupRecord g = Group("x.a");
    // The other store still holds its number.
    EXPECT_EQ(g.high, lowerFirst ? base + 2 : base + 1);
    EXPECT_EQ(g.lastNumber, lowerFirst ? base + 2 : base + 1);
    EXPECT_EQ(g.count, 4);
    ReleaseArticleSlot(second, "y@x", "index.dat");
    g = Group("x.a");
    EXPECT_EQ(g.high, 3);
    EXPECT_EQ(g.count, 3);
    // Released higher first, both go back; lower first, the lower one stays given.
    EXPECT_EQ(g.lastNumber, lowerFirst ? base + 1 : base);
  }
}

TEST_F(RecoveryTest, AThreadsFileKeepsNothingOfItsEarlierStores) {
  for (const char* g : {"x.a", "x.b", "x.c"}) AddGroup(g);
  StoreWhole("long-message-id-of-the-first-store@x", "x.a,x.b,x.c");
  const auto before = testing::TakeDatabaseSnapshot();
  const std::string intent = CutOffStore("cut@x", {"x.c"}, 1);
  IntentRecord left;
  ASSERT_TRUE(DecodeIntent(ReadWholeFile(intent).value_or(""), left));
  EXPECT_EQ(left.messageId, "cut@x");
  EXPECT_EQ(left.reserved.size(), 1u);
  EXPECT_EQ(RecoverStoreIntents(), 1);
  EXPECT_EQ(testing::TakeDatabaseSnapshot(), before);
}

// Killed after the article file was made and the intent named it, before the catalog counted
// it: the file goes, the counters stay.
TEST_F(RecoveryTest, ASlotTheCatalogNeverCountedGivesNoCountersBack) {
  AddGroup("x.a");
  for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@x", "x.a");
  const auto before = testing::TakeDatabaseSnapshot();
  const GroupRecord group = Group("x.a");
  const ArticleSlot slot = Slot("x.a", group.lastNumber + 1);
  const std::string file = JoinPath(GroupDirectoryPath("x.a"), ArticleFileName(slot.number));
  ASSERT_TRUE(WriteFileAtomic(file, ""));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(Settings()->TempPath, "store1-1.int"),
                              EncodeIntentHead("cut@x", "index.dat") + EncodeIntentSlot(slot)));
  EXPECT_EQ(RecoverStoreIntents(), 1);
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(testing::TakeDatabaseSnapshot(), before);
  EXPECT_EQ(Group("x.a").lastNumber, group.lastNumber);
  EXPECT_EQ(Group("x.a").count, 3);
}

TEST_F(RecoveryTest, AStoreGoingOnIsLeftAlone) {
  AddGroup("x.a");
  StoreIntent live("live@x", "index.dat");
  ArticleSlot slot = Slot("x.a", 1);
  ASSERT_TRUE(live.AddSlot(slot));
  EXPECT_EQ(RecoverStoreIntents(), 0);
  EXPECT_TRUE(PathExists(live.Path()));
  live.Done();
  EXPECT_TRUE(Intents().empty());
}

// A thread's intent file that was removed while it was idle (a cleaned TempPath) is made again:
// a kill's intent must stay where the recovery looks. A store nested in another has its own file.
TEST_F(RecoveryTest, AThreadsIntentFileIsMadeAgainWhenRemovedAndNestedStoresHaveTheirOwn) {
  AddGroup("x.a");
  StoreWhole("first@x", "x.a");
  for (const DirEntry& e : ListDirectory(Settings()->TempPath, "store*.int")) {
    ASSERT_EQ(unlink(JoinPath(Settings()->TempPath, e.name).c_str()), 0);
  }
  StoreIntent outer("outer@x", "index.dat");
  ASSERT_TRUE(outer.AddSlot(Slot("x.a", 7)));
  EXPECT_EQ(Intents().size(), 1u);
  {
    StoreIntent nested("nested@x", "index.dat");
    ASSERT_TRUE(nested.AddSlot(Slot("x.a", 8)));
    EXPECT_NE(nested.Path(), outer.Path());
    EXPECT_EQ(Intents().size(), 2u);
  }
  EXPECT_EQ(Intents().size(), 1u);
  EXPECT_TRUE(PathExists(outer.Path()));
  outer.Done();
  EXPECT_TRUE(Intents().empty());
}

// A store gives up a slot whose catalog write failed: the number is given again, so its line
// must not stay in the intent, or a recovery would take back the next store's article.
TEST_F(RecoveryTest, ADroppedSlotLeavesTheIntent) {
  StoreIntent intent("id@x", "index.dat");
  ASSERT_TRUE(intent.AddSlot(Slot("x.a", 1)));
  const std::string one = Text(intent.Path());
  ASSERT_TRUE(intent.AddSlot(Slot("x.b", 5)));
  intent.DropSlot();
  EXPECT_EQ(Text(intent.Path()), one);
}

// A kill around the making of the article file, after the catalog counted the number: the intent
// names the number already, so the recovery gives the counters back and removes the file (an empty
// file that no list holds would otherwise stay for good).
TEST_F(RecoveryTest, AKillJustBeforeOrAfterTheFileIsMadeLeavesNothing) {
  for (const bool fileMade : {false, true}) {
    SCOPED_TRACE(fileMade ? "after" : "before");
    const std::string group = fileMade ? "x.after" : "x.before";
    AddGroup(group);
    for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@" + group, group);
    const auto before = testing::TakeDatabaseSnapshot();
    std::string madeFile, atKill, intentPath;
    GroupRecord catalogAtKill;
    {
      StoreIntent intent("cut@" + group, "index.dat");
      ASSERT_TRUE(intent.Prepare());
      intentPath = intent.Path();
      SetArticleFileMadeHook([&](const std::string& path) {
        madeFile = path;
        atKill = ReadWholeFile(intentPath).value_or("");
        catalogAtKill = Group(group);
      });
      GroupRecord record = Group(group);
      ArticleSlot slot;
      EXPECT_EQ(ReserveArticleSlot(record, 100, false, slot, nullptr, &intent), SlotResult::kReserved);
      EXPECT_EQ(MakeArticleFile(slot, false, &intent), SlotResult::kReserved);
      SetArticleFileMadeHook({});
      close(slot.fd);
    }
    // What the kill left: the intent and the catalog as they were then, and the file, empty, or
    // not yet made.
    ASSERT_FALSE(madeFile.empty());
    ASSERT_TRUE(PathExists(madeFile));
    EXPECT_EQ(catalogAtKill.count, Group(group).count);
    if (!fileMade) {
      ASSERT_EQ(::unlink(madeFile.c_str()), 0);
    }
    ASSERT_TRUE(UpdateCatalogGroup(group, catalogAtKill, false));
    ASSERT_TRUE(WriteFileAtomic(intentPath, atKill, 0600));
    EXPECT_EQ(RecoverStoreIntents(), 1);
    EXPECT_FALSE(PathExists(madeFile));
    auto after = testing::TakeDatabaseSnapshot();
    EXPECT_EQ(after, before);
  }
}

// A number whose file turns out to exist (a catalog behind its files) is given back in the intent
// as well: a kill after the next number was taken takes back that one only.
TEST_F(RecoveryTest, ANumberGivenBackInTheIntentIsNotTakenBackAgain) {
  AddGroup("x.a");
  AddGroup("x.b");
  StoreWhole("old@x", "x.a");
  const GroupRecord a = Group("x.a"), b = Group("x.b");
  const std::string kept = "From: a@x\r\nMessage-ID: <other@x>\r\n\r\nkept";
  const std::string stray = JoinPath(GroupDirectoryPath("x.a"), ArticleFileName(a.lastNumber + 1));
  ASSERT_TRUE(WriteFileAtomic(stray, kept));
  std::string atKill, intentPath;
  {
    StoreIntent intent("cut@x", "index.dat");
    ASSERT_TRUE(intent.Prepare());
    intentPath = intent.Path();
    std::vector<ArticleSlot> slots(2);
    GroupRecord ra = a, rb = b;
    ASSERT_EQ(ReserveArticleSlot(ra, 100, false, slots[0], nullptr, &intent), SlotResult::kReserved);
    ASSERT_EQ(ReserveArticleSlot(rb, 100, false, slots[1], nullptr, &intent), SlotResult::kReserved);
    ASSERT_EQ(MakeArticleFile(slots[0], false, &intent), SlotResult::kReserved);
    EXPECT_EQ(slots[0].number, a.lastNumber + 2);
    EXPECT_EQ(Group("x.a").count, a.count + 1);
    atKill = ReadWholeFile(intentPath).value_or("");
    IntentRecord decoded;
    ASSERT_TRUE(DecodeIntent(atKill, decoded));
    EXPECT_EQ(decoded.undone, (std::vector<bool>{true, false, false}));
    close(slots[0].fd);
    slots[0].fd = -1;
  }
  ASSERT_TRUE(WriteFileAtomic(intentPath, atKill, 0600));
  EXPECT_EQ(RecoverStoreIntents(), 1);
  EXPECT_EQ(ReadWholeFile(stray).value_or(""), kept);
  for (const GroupRecord& was : {a, b}) {
    const GroupRecord now = Group(was.name);
    EXPECT_EQ(now.count, was.count) << was.name;
    EXPECT_EQ(now.bytes, was.bytes) << was.name;
    EXPECT_EQ(now.high, was.high) << was.name;
  }
}

// A kill while the intent names a number whose file existed already (a catalog behind its
// files, passed over by the store): that file is not the store's and stays.
TEST_F(RecoveryTest, ANumberPassedOverKeepsItsFile) {
  AddGroup("x.a");
  StoreWhole("old@x", "x.a");
  const GroupRecord group = Group("x.a");
  const ArticleSlot slot = Slot("x.a", group.lastNumber + 1);
  const std::string file = JoinPath(GroupDirectoryPath("x.a"), ArticleFileName(slot.number));
  ASSERT_TRUE(WriteFileAtomic(file, "From: a@x\r\nMessage-ID: <other@x>\r\n\r\nkept"));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(Settings()->TempPath, "store1-2.int"),
                              EncodeIntentHead("cut@x", "index.dat") + EncodeIntentSlot(slot)));
  RecoverStoreIntents();
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(Intents().empty());
  EXPECT_EQ(Group("x.a").lastNumber, group.lastNumber);
}

// Makes writes to a file (or entries of a directory) fail, as a failing disk does, until it goes.
class WritesFail {
 public:
  explicit WritesFail(std::string path) : path_(std::move(path)) { held_ = Set(true); }
  ~WritesFail() { Lift(); }
  bool Held() const { return held_; }
  void Lift() {
    if (held_) Set(false);
    held_ = false;
  }

 private:
  bool Set(bool on) const {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!fd.ok() || ::ioctl(fd.fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  std::string path_;
  bool held_ = false;
};

// A recovery cut off at any of its steps, or one whose write fails there, and then run again ends
// as one recovery that was not: the database as before the store (the listed number stays given),
// no index record twice, no intent left, and the article can be filed again.
TEST_F(RecoveryTest, ARecoveryCutOffOrFailingAtAnyStepEndsAsOneThatWasNot) {
  AddGroup("x.a");
  AddGroup("x.b");
  for (int i = 0; i < 3; ++i) StoreWhole("old" + std::to_string(i) + "@x", "x.a,x.b");
  const std::string index = IndexFilePath("index.dat");
  struct Cut {
    const std::string& id;
    const std::string& intent;
    IntentRecord record;  // as the store left it
    void Note(const std::string& line) const {
      ASSERT_TRUE(WriteFileAtomic(intent, Text(intent) + line, 0600));
    }
    void RemoveIndexRecord(const std::string& group) const {
      ASSERT_TRUE(IndexRemove(id, group, "index.dat"));
    }
    // The records after the id's moved down over it, the file not cut: its last record twice.
    void RemoveIndexRecordUncut(const std::string& path, const std::string& group) const {
      std::string bytes = ReadWholeFile(path).value_or("");
      ASSERT_TRUE(IndexRemove(id, group, "index.dat"));
      const std::string moved = ReadWholeFile(path).value_or("");
      ASSERT_EQ(moved.size() + kIndexRecordSize, bytes.size());
      ASSERT_TRUE(WriteFileAtomic(path, moved + moved.substr(moved.size() - kIndexRecordSize), 0644));
    }
    void RemoveListed(size_t slot) const {
      ASSERT_TRUE(RemoveArticleRecord(record.reserved[slot].record.name, record.reserved[slot].number));
      ASSERT_EQ(::unlink(record.reserved[slot].path.c_str()), 0);
    }
    IntentRecord::Counters Counters(size_t slot) const {
      const GroupRecord g = Group(record.reserved[slot].record.name);
      return {g.count, g.bytes, g.storedCount, g.storedBytes};
    }
    void GiveBackCounters(size_t slot) const {
      ASSERT_TRUE(ReleaseSlotCounters(record.reserved[slot], true,
                                      [](const GroupRecord&) { return 0; }));
    }
  };
  // The recovery takes the slots last first: slot 1 is x.b.
  const struct {
    const char* what;
    std::function<void(const Cut&)> crash;  // what the cut-off recovery left
    std::function<std::string(const Cut&)> failing;  // a path whose writes fail in the first run
  } cases[] = {
      {"before the index record's removal", [](const Cut& c) { c.Note(EncodeIntentUnindex(1)); }, {}},
      {"at the cut of index.dat",
       [&](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecordUncut(index, "x.b");
       }, {}},
      {"after the index record's removal",
       [](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecord("x.b");
       }, {}},
      {"after the record's removal and the file's",
       [](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecord("x.b");
         c.Note(EncodeIntentUnlist(1));
         c.RemoveListed(1);
       }, {}},
      {"before the catalog's write",
       [](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecord("x.b");
         c.Note(EncodeIntentUnlist(1));
         c.RemoveListed(1);
         c.Note(EncodeIntentUncount(1, c.Counters(1)));
       }, {}},
      {"after the catalog's write",
       [](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecord("x.b");
         c.Note(EncodeIntentUnlist(1));
         c.RemoveListed(1);
         c.Note(EncodeIntentUncount(1, c.Counters(1)));
         c.GiveBackCounters(1);
       }, {}},
      {"in the second slot, after the first was taken back",
       [&](const Cut& c) {
         c.Note(EncodeIntentUnindex(1));
         c.RemoveIndexRecord("x.b");
         c.Note(EncodeIntentUnlist(1));
         c.RemoveListed(1);
         c.Note(EncodeIntentUncount(1, c.Counters(1)));
         c.GiveBackCounters(1);
         c.Note(EncodeIntentUndone(1) + EncodeIntentUnindex(0));
         c.RemoveIndexRecordUncut(index, "x.a");
         c.Note(EncodeIntentUnlist(0));
         c.RemoveListed(0);
         c.Note(EncodeIntentUncount(0, c.Counters(0)));
         c.GiveBackCounters(0);
       }, {}},
      {"writing index.dat", {}, [&](const Cut&) { return index; }},
      {"writing group.dat", {}, [](const Cut&) { return GroupDatPath("x.b"); }},
      {"removing the article file", {}, [](const Cut&) { return GroupDirectoryPath("x.b"); }},
      {"writing the catalog", {}, [](const Cut&) { return CatalogPath("x.b"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "cut" + std::to_string(n++) + "@x";
    const auto before = testing::TakeDatabaseSnapshot();
    const GroupRecord a = Group("x.a"), b = Group("x.b");
    const std::string intent = CutOffStore(id, {"x.a", "x.b"}, 3);
    Cut cut{id, intent, {}};
    ASSERT_TRUE(DecodeIntent(ReadWholeFile(intent).value_or(""), cut.record));
    ASSERT_EQ(cut.record.reserved.size(), 2u);
    if (c.crash) c.crash(cut);
    if (c.failing) {
      WritesFail failing(c.failing(cut));
      if (!failing.Held()) GTEST_SKIP() << "no immutable files here";
      EXPECT_EQ(RecoverStoreIntents(), 0);
      EXPECT_EQ(Intents().size(), 1u);
      // The number is not given again while its taking back waits for the next start.
      EXPECT_GE(Group("x.b").lastNumber, b.lastNumber + 1);
    }
    EXPECT_EQ(RecoverStoreIntents(), 1);
    EXPECT_TRUE(Intents().empty());
    EXPECT_EQ(RecoverStoreIntents(), 0);
    // The catalog's counters as before; the listed numbers stay given.
    for (const GroupRecord& was : {a, b}) {
      const GroupRecord now = Group(was.name);
      EXPECT_EQ(now.count, was.count) << was.name;
      EXPECT_EQ(now.bytes, was.bytes) << was.name;
      EXPECT_EQ(now.storedCount, was.storedCount) << was.name;
      EXPECT_EQ(now.storedBytes, was.storedBytes) << was.name;
      EXPECT_EQ(now.low, was.low) << was.name;
      EXPECT_EQ(now.lastNumber, was.lastNumber + 1) << was.name;
    }
    auto restored = testing::TakeDatabaseSnapshot();
    for (auto& [path, data] : restored.files) {
      if (path.ends_with(".cat")) data = before.files.at(path);
    }
    EXPECT_EQ(restored, before);  // index.dat byte for byte: no record twice
    StoreWhole(id, "x.a,x.b");
    std::vector<IndexRecord> filed;
    IndexFindAll(id, "index.dat", filed);
    EXPECT_EQ(filed.size(), 2u);
  }
}

}  // namespace
}  // namespace bvk
