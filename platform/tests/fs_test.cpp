/*
 * Checks the path helpers and file operations of platform/fs: joining and splitting paths,
 * creating and listing folders, atomic writes and renames, owner and mode kept when root writes,
 * refusal of symbolic links, and file locks. FsTest gives each test a private TestRoot, and Dir
 * maps a relative path beneath it, while root_.WriteFile puts fixture files there. No test depends
 * on another, and the ownership test skips unless the effective user is root.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(FsPaths, JoinBaseAndDirName) {
  struct Case { const char* dir; const char* name; const char* joined; };
  // Exactly one slash separates the two parts whether the folder ends with one, the name starts
  // with one, or both; an empty folder leaves the name bare.
  const Case cases[] = {
      {"/var/lib", "news", "/var/lib/news"},
      {"/var/lib/", "news", "/var/lib/news"},
      {"/var/lib/", "/news", "/var/lib/news"},
      {"/var/lib", "/news", "/var/lib/news"},
      {"", "news", "news"},
      {"/", "etc", "/etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(BaseName("plain"), "plain");
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  // A path directly under the root has "/" as its folder, and a bare name has an empty one.
  EXPECT_EQ(DirName("/top"), "/");
  EXPECT_EQ(DirName("plain"), "");
}

class FsTest : public ::testing::Test {
 protected:
  // Dir("a/b") is root_.Under("/a/b"); Dir("") is the test root itself, which is how the
  // atomic-write test counts everything left in it.
  std::string Dir(const std::string& rel) { return root_.Under("/" + rel); }
  testing::TestRoot root_;
};

TEST_F(FsTest, MakeDirectoriesCreatesEveryLevel) {
  std::string deep = Dir("a/b/c");
  EXPECT_TRUE(MakeDirectories(deep));
  EXPECT_TRUE(IsDirectory(deep));
  // Creating a folder that already exists succeeds for both the one-level and the every-level
  // call.
  EXPECT_TRUE(MakeDirectories(deep));  // already there
  EXPECT_TRUE(MakeDirectory(deep));
  root_.WriteFile("/file", "x");
  // A regular file in the way of a level makes both calls fail rather than replace it.
  EXPECT_FALSE(MakeDirectories(Dir("file/sub")));
  EXPECT_FALSE(MakeDirectory(Dir("file")));
}

TEST_F(FsTest, ListDirectorySortsMasksWithoutCaseAndSkipsLinks) {
  for (const char* name : {"b.TXT", "a.txt", "C.txt", "d.dat"}) root_.WriteFile(std::string("/l/") + name, "12345");
  ASSERT_TRUE(MakeDirectory(Dir("l/sub.txt")));
  ASSERT_EQ(::symlink(Dir("l/a.txt").c_str(), Dir("l/link.txt").c_str()), 0);

  auto names = [](const std::vector<DirEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
  };
  // Matching ignores case, so "b.TXT" fits "*.txt", but the order is by byte value, which puts
  // upper-case "C.txt" before "a.txt"; the folder "sub.txt" is listed and the link "link.txt" is
  // not.
  EXPECT_EQ(names(ListDirectory(Dir("l"), "*.txt")),
            (std::vector<std::string>{"C.txt", "a.txt", "b.TXT", "sub.txt"}));
  EXPECT_EQ(names(ListDirectory(Dir("l"), "?.DAT")), (std::vector<std::string>{"d.dat"}));
  // Five entries: the four files and the folder, never the link, with "*.*", with no mask, and
  // with "*".
  EXPECT_EQ(ListDirectory(Dir("l"), "*.*").size(), 5u);
  EXPECT_EQ(ListDirectory(Dir("l")).size(), 5u);

  auto all = ListDirectory(Dir("l"), "*");
  EXPECT_EQ(all[0].name, "C.txt");
  EXPECT_EQ(all[0].size, 5u);
  EXPECT_FALSE(all[0].isDirectory);
  // The folder "sub.txt" sorts after every file name here, so it is last.
  EXPECT_TRUE(all.back().isDirectory);
  EXPECT_TRUE(ListDirectory(Dir("missing")).empty());
}

TEST_F(FsTest, ListSubdirectoriesNamesDirectoriesAloneAndNoLinkToOne) {
  root_.WriteFile("/t/file", "x");
  for (const char* name : {"t/b", "t/a", "t/a/deeper"}) ASSERT_TRUE(MakeDirectory(Dir(name)));
  ASSERT_EQ(::symlink(Dir("t/a").c_str(), Dir("t/link").c_str()), 0);
  // Only direct children that are real folders: "a/deeper" is one level too deep and "link" points
  // to a folder without being one.
  EXPECT_EQ(ListSubdirectories(Dir("t")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ListSubdirectories(Dir("t/file")).empty());
  EXPECT_TRUE(ListSubdirectories(Dir("missing")).empty());
}

TEST_F(FsTest, WriteFileAtomicReplacesAndKeepsMode) {
  std::string path = Dir("data.txt");
  ASSERT_TRUE(WriteFileAtomic(path, "first", 0600));
  EXPECT_EQ(ReadWholeFile(path), "first");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No mode is given this time, yet the result keeps the 0600 of the file it replaces; the 15
  // bytes with an embedded NUL must come back whole.
  ASSERT_TRUE(WriteFileAtomic(path, std::string("second\0with nul", 15)));
  EXPECT_EQ(ReadWholeFile(path), std::string("second\0with nul", 15));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry means the temporary sibling used for the atomic write was renamed away, not left
  // beside the file.
  EXPECT_EQ(ListDirectory(Dir("")).size(), 1u);  // no sibling left behind

  // A missing parent folder makes the write fail and leaves nothing readable at the path.
  EXPECT_FALSE(WriteFileAtomic(Dir("nodir/x"), "x"));
  EXPECT_EQ(ReadWholeFile(Dir("nodir/x")), std::nullopt);
}

TEST_F(FsTest, ReplaceFileRenamesSiblingOverTarget) {
  root_.WriteFile("/t/feeds.dat", "old");
  root_.WriteFile("/t/feeds.$$$", "new");
  EXPECT_TRUE(ReplaceFile(Dir("t/feeds.$$$"), Dir("t/feeds.dat")));
  EXPECT_EQ(ReadWholeFile(Dir("t/feeds.dat")), "new");
  EXPECT_FALSE(PathExists(Dir("t/feeds.$$$")));
  // A missing source fails and the target keeps the content of the previous replacement.
  EXPECT_FALSE(ReplaceFile(Dir("t/missing"), Dir("t/feeds.dat")));
  EXPECT_EQ(ReadWholeFile(Dir("t/feeds.dat")), "new");
  EXPECT_EQ(FileSize(Dir("t/feeds.dat")), 3u);
  EXPECT_TRUE(FileModifiedTime(Dir("t/feeds.dat")).has_value());
  EXPECT_FALSE(FileSize(Dir("t/none")).has_value());
}

// As root, every way of writing a file leaves it to the user who owned it (or its folder), so a
// tool run as root never locks the service's user out of its own files.
TEST_F(FsTest, WritersAsRootKeepOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  // An account and group other than root, so a file that ended up owned by root would show.
  const uid_t other = 65534;
  const gid_t otherGroup = 65534;
  auto owner = [](const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::make_tuple(st.st_uid, st.st_gid, st.st_mode & 07777);
  };
  const std::string dir = Dir("owned");
  ASSERT_TRUE(MakeDirectory(dir));
  ASSERT_EQ(::chown(dir.c_str(), other, otherGroup), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  const std::string replaced = JoinPath(dir, "feeds.dat");
  root_.WriteFile("/owned/feeds.dat", "old");
  ASSERT_EQ(::chown(replaced.c_str(), other, otherGroup), 0);
  ASSERT_EQ(::chmod(replaced.c_str(), 0660), 0);

  struct Case {
    const char* name;
    std::function<bool()> write;
    std::string path;
    unsigned mode;  // of the result: the old file's, or for a new one the writer's within the folder's
  };
  // The cases run in order against the same folder; for "opened new" the requested 0644 limited by
  // the folder's 0750 gives 0644 & 0750 = 0640.
  const std::vector<Case> cases = {
      {"atomic replace", [&] { return WriteFileAtomic(replaced, "new"); }, replaced, 0660},
      {"atomic new", [&] { return WriteFileAtomic(JoinPath(dir, "stamp.dat"), "s", 0600); },
       JoinPath(dir, "stamp.dat"), 0600},
      {"sibling renamed", [&] {
         root_.WriteFile("/owned/feeds.$$$", "sibling");
         return ReplaceFile(JoinPath(dir, "feeds.$$$"), replaced);
       }, replaced, 0660},
      {"opened new", [&] {
         UniqueFd fd(OpenOwned(JoinPath(dir, "event.log"), O_WRONLY | O_CREAT | O_APPEND, 0644));
         return fd.ok() && WriteAll(fd.fd, "line\n");
       }, JoinPath(dir, "event.log"), 0640},
      {"lock file", [&] { return FileLock(JoinPath(dir, "index.lck")).Locked(); },
       JoinPath(dir, "index.lck"), 0640},
      {"atomic new, wider than the folder", [&] { return WriteFileAtomic(JoinPath(dir, "group.dat"), "g"); },
       JoinPath(dir, "group.dat"), 0640},
      {"folder", [&] { return MakeDirectory(JoinPath(dir, "comp")); }, JoinPath(dir, "comp"), 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(owner(c.path), std::make_tuple(other, otherGroup, c.mode));
  }
  // An existing file opened again is not given away, and O_EXCL still refuses it.
  const std::string mine = JoinPath(dir, "mine");
  root_.WriteFile("/owned/mine", "x");
  UniqueFd again(OpenOwned(mine, O_RDWR | O_CREAT, 0644));
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(std::get<0>(owner(mine)), 0u);
  // errno is read right after the failing call, before anything else can change it.
  EXPECT_EQ(OpenOwned(mine, O_RDWR | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
}

// A link in a file's place, as the account that owns the folder can put it there: no open,
// lock or replacement writes through it or takes its target's owner or mode, and each refusal
// is noted with the link's path.
TEST_F(FsTest, LinksInPlaceOfFilesAreRefusedAndNamed) {
  // The target is root-owned with mode 04755, so any write, chmod or chown through a link would
  // show in its bytes, identity or mode afterwards.
  const std::string target = Dir("outside/root-file");
  ASSERT_TRUE(MakeDirectories(DirName(target)));
  const std::string targetBytes(100, 't');
  root_.WriteFile("/outside/root-file", targetBytes);
  ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
  // Snapshot of the target's identity, compared after the atomic write over the link.
  const auto targetState = FileIdentityOf(target);
  ASSERT_TRUE(targetState);
  const std::string dir = Dir("folder");
  ASSERT_TRUE(MakeDirectory(dir));
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);

  struct Case {
    const char* name;
    std::function<bool(const std::string& link)> refused;
  };
  const std::vector<Case> cases = {
      {"open to write", [](const std::string& link) {
         return OpenNoFollow(link, O_WRONLY | O_TRUNC) == -1 && errno == ELOOP;
       }},
      {"open owned", [](const std::string& link) {
         return OpenOwned(link, O_RDWR | O_CREAT, 0644) == -1 && errno == ELOOP;
       }},
      {"lock file", [](const std::string& link) { return !FileLock(link).Locked(); }},
      {"whole read", [](const std::string& link) { return !ReadWholeFile(link); }},
      {"listed", [&](const std::string& link) {
         for (const DirEntry& e : ListDirectory(dir))
           if (e.name == BaseName(link)) return false;
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same link name; it is unlinked at the end of the case so the next
    // symlink call can create it again.
    const std::string link = JoinPath(dir, "file.lck");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Clears the record of refused links so each case must report exactly its own single refusal.
    ForgetRefusedLinks();
    EXPECT_TRUE(c.refused(link));
    EXPECT_EQ(RefusedLinks(), std::vector<std::string>{link});
    // The text form is one line per refused path in this fixed wording.
    EXPECT_EQ(RefusedLinksText(), link + " is a symbolic link; it was not followed\n");
    ASSERT_EQ(::unlink(link.c_str()), 0);
  }
  // Replaced by a file of its own: the link goes, its target keeps what it had and gives the
  // replacement none of its mode.
  const std::string link = JoinPath(dir, "feeds.dat");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Writing through the link's path replaces the link itself with a new regular file, which is why
  // lstat sees a file, not a link.
  ASSERT_TRUE(WriteFileAtomic(link, "new", 0600));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadWholeFile(target).value_or(""), targetBytes);
  EXPECT_EQ(FileIdentityOf(target), targetState);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  // After the list is cleared it stays empty until another refusal.
  ForgetRefusedLinks();
  EXPECT_TRUE(RefusedLinks().empty());
}

TEST_F(FsTest, FileLockSerialisesWritersAndSharesReaders) {
  std::string lock = Dir("index.lck");
  {
    FileLock a(lock, FileLock::kShared);
    FileLock b(lock, FileLock::kShared);  // shared locks coexist
    EXPECT_TRUE(a.Locked());
    EXPECT_TRUE(b.Locked());
  }
  // Unsynchronised read-modify-write of a file under the lock: no increment may be lost.
  std::string counter = Dir("counter");
  // Eight threads each add one fifty times, so 400 is the count only if no read-modify-write
  // overlapped another.
  ASSERT_TRUE(WriteFileAtomic(counter, "0"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // A FileLock without a kind is exclusive, held from the read until the write below is
        // done, and released as it leaves scope.
        FileLock l(lock);
        ASSERT_TRUE(l.Locked());
        int v = std::stoi(*ReadWholeFile(counter));
        ASSERT_TRUE(WriteFileAtomic(counter, std::to_string(v + 1)));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ReadWholeFile(counter), "400");
  // A lock file in a missing folder cannot be created, so the lock is not taken.
  EXPECT_FALSE(FileLock(Dir("nodir/x.lck")).Locked());
}

}  // namespace
}  // namespace bvk
