// Files kept open for their writers: what the last writer noted is trusted only while nobody
// else, in this process or another, has written under the lock since.
#include "common/keptfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "common/pathlock.h"
#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

bool AppendToFile(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  return fd.ok() && WriteAll(fd.fd, bytes);
}

// Appends `bytes` under the lock the way a list's writer does, noting the new size.
void Append(KeptFiles& kept, const std::string& path, const std::string& bytes) {
  PathLock lock(path);
  KeptFiles::Use use = kept.Open(path);
  ASSERT_TRUE(use.file);
  ASSERT_TRUE(WriteAllAt(use.file->fd.fd, bytes.data(), bytes.size(), use.file->state.size));
  use.file->state.size += static_cast<off_t>(bytes.size());
  kept.Noted(path, use.file);
}

TEST(KeptFilesTest, TrustsTheLastWriterOnlyWhileNobodyElseWrote) {
  testing::TestRoot root;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> between;
    bool current;
  } cases[] = {
      {"nothing in between", [](const std::string&) {}, true},
      {"another process appended under the lock",
       [](const std::string& path) {
         ASSERT_TRUE(testing::InChildProcess([&] {
           PathLock lock(path);
           return AppendToFile(path, "other");
         }));
       },
       false},
      {"another process only read",
       [](const std::string& path) {
         ASSERT_TRUE(testing::InChildProcess([&] {
           PathLock lock(path, PathLock::kShared);
           return lock.Locked();
         }));
       },
       true},
      {"another thread wrote under the lock",
       [](const std::string& path) {
         std::thread([&] {
           PathLock lock(path);
           ASSERT_TRUE(AppendToFile(path, "thread"));
         }).join();
       },
       false},
      {"this process replaced the file",
       [](const std::string& path) {
         PathLock lock(path);
         ASSERT_TRUE(WriteFileAtomic(path, "new"));
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = JoinPath(root.Path(), "list" + std::to_string(n++) + ".dat");
    ASSERT_TRUE(WriteFileAtomic(path, "abc"));
    KeptFiles kept(4);
    Append(kept, path, "def");
    c.between(path);
    PathLock lock(path);
    KeptFiles::Use use = kept.Open(path);
    ASSERT_TRUE(use.file) << c.what;
    EXPECT_EQ(use.current, c.current) << c.what;
    // Current or looked at again, the size is the file's.
    EXPECT_EQ(use.file->state.size, static_cast<off_t>(FileSize(path).value_or(0))) << c.what;
  }
}

// Inside a caller's hold: the note holds once the caller lets go, unless a writer by other means
// (under its own lock, nested in the hold) came after it.
TEST(KeptFilesTest, ANoteInsideAHoldCountsTheHoldAndAFullTableStillServes) {
  testing::TestRoot root;
  KeptFiles kept(2);
  for (bool otherWriter : {false, true}) {
    const std::string a = JoinPath(root.Path(), otherWriter ? "a2.dat" : "a1.dat");
    ASSERT_TRUE(WriteFileAtomic(a, "x"));
    {
      PathLock outer(a);
      Append(kept, a, "y");
      if (otherWriter) {
        PathLock inner(a);
        ASSERT_TRUE(AppendToFile(a, "z"));
      }
    }
    PathLock lock(a);
    KeptFiles::Use use = kept.Open(a);
    EXPECT_EQ(use.current, !otherWriter);
    EXPECT_EQ(use.file->state.size, otherWriter ? 3 : 2);
  }
  for (const char* name : {"b.dat", "c.dat", "d.dat"}) {
    const std::string path = JoinPath(root.Path(), name);
    ASSERT_TRUE(WriteFileAtomic(path, "1"));
    Append(kept, path, "2");
    PathLock lock(path);
    EXPECT_TRUE(kept.Open(path).current) << name;
  }
}

// The folder's owner may put links in the place of a data file or of its lock file: a writer
// that locks and opens the file writes into neither target (the lock's count is written at its
// start), and the link is named.
TEST(KeptFilesTest, LinksInPlaceOfTheFileOrItsLockAreNotWrittenThrough) {
  testing::TestRoot root;
  const std::string target = root.Under("/outside");
  const std::string bytes(64, 'o');
  root.WriteFile("/outside", bytes);
  const auto before = FileIdentityOf(target);
  ASSERT_TRUE(before);
  const std::string data = root.Under("/group.dat");
  struct Case {
    const char* what;
    std::string link;
  } cases[] = {{"the lock file", LockFileOf(data)}, {"the data file", data}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(data.c_str());
    if (c.link != data) root.WriteFile("/group.dat", "list");
    ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);
    ForgetRefusedLinks();
    KeptFiles kept(4);
    {
      PathLock lock(data);
      EXPECT_EQ(lock.Locked(), c.link == data);
      KeptFiles::Use use = kept.Open(data);
      if (c.link == data) {
        EXPECT_FALSE(use.file);
      } else {
        ASSERT_TRUE(use.file);  // the file itself is the service's, and stays usable
      }
    }
    EXPECT_EQ(ReadWholeFile(target).value_or(""), bytes);
    EXPECT_EQ(FileIdentityOf(target), before);
    EXPECT_EQ(RefusedLinks(), std::vector<std::string>{c.link});
    ASSERT_EQ(::unlink(c.link.c_str()), 0);
  }
}

}  // namespace
}  // namespace bvk
