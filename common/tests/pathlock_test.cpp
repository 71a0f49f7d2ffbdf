// The writers' lock of a data file: between threads, between processes, with the lock file kept
// open between locks.
#include "common/pathlock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/file_size_limit.h"
#include "testing/full_file_system.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class PathLockTest : public ::testing::Test {
 protected:
  std::string Data(const std::string& name) const { return JoinPath(root_.Path(), name); }
  // Whether another process could take the flock of the path now, in the given mode.
  bool OtherProcessCanLock(const std::string& data, int op) const {
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open(LockFileOf(data).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ::_exit(fd >= 0 && ::flock(fd, op | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  testing::TestRoot root_;
};

// The flock epoch moves on only when another process may have written under the lock since this
// one last held it: when one held it exclusively in between (the count in the lock file says so).
// A release and a new flock with nobody else in between keeps it, as a handover does.
TEST_F(PathLockTest, TheFlockEpochMovesOnlyWhenAnotherProcessHeldTheLock) {
  const std::string path = Data("epoch.dat");
  auto epochs = [&](PathLock::Mode first, PathLock::Mode next, bool waiting, int other) {
    uint64_t before = 0, after = 0;
    std::thread thread;
    {
      PathLock held(path, first);
      before = FlockEpochOf(path);
      if (waiting) {
        thread = std::thread([&] {
          PathLock lock(path, next);
          after = FlockEpochOf(path);
        });
        while (ThreadsWaitingFor(path) == 0) std::this_thread::yield();
      }
    }
    if (!waiting) {
      if (other != 0) {
        EXPECT_TRUE(testing::InChildProcess([&] {
          PathLock lock(path, other == LOCK_EX ? PathLock::kExclusive : PathLock::kShared);
          return lock.Locked();
        }));
      }
      PathLock lock(path, next);
      after = FlockEpochOf(path);
    }
    if (thread.joinable()) thread.join();
    EXPECT_NE(before, 0u);
    return before == after;
  };
  struct Case {
    const char* what;
    PathLock::Mode first, next;
    bool waiting;
    int other;  // the flock another process took in between, if any
    bool same;
  } cases[] = {
      {"released, then taken again", PathLock::kExclusive, PathLock::kExclusive, false, 0, true},
      {"a reader's, then a writer's", PathLock::kShared, PathLock::kExclusive, false, 0, true},
      {"another process wrote in between", PathLock::kExclusive, PathLock::kExclusive, false, LOCK_EX, false},
      {"another process wrote before a reader", PathLock::kExclusive, PathLock::kShared, false, LOCK_EX, false},
      {"another process only read in between", PathLock::kExclusive, PathLock::kExclusive, false, LOCK_SH, true},
      {"handed to a waiting writer", PathLock::kExclusive, PathLock::kExclusive, true, 0, true},
      {"handed from a writer to a reader", PathLock::kExclusive, PathLock::kShared, true, 0, true},
      {"handed from a reader to a writer", PathLock::kShared, PathLock::kExclusive, true, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epochs(c.first, c.next, c.waiting, c.other), c.same) << c.what;
  }
  EXPECT_EQ(FlockEpochOf(path), 0u);  // not held
}

// Whether the flock epoch stays the same from one lock of the path to the next, with nothing
// between them: whether the process could keep the count of the lock file.
bool EpochKept(const std::string& path, PathLock::Mode mode) {
  uint64_t before = 0;
  {
    PathLock lock(path, mode);
    before = FlockEpochOf(path);
  }
  PathLock again(path, mode);
  return FlockEpochOf(path) == before;
}

// A lock file made on a full file system (a database restored without its lock files, then the
// disk filled), or restored sparse (eight bytes without their page): the lock excludes other
// processes as ever, in either mode, and since no count can be kept there the process looks at
// the files at every flock. With room again the count is kept. (A lock file grown without its
// space and then mapped ended the process with SIGBUS.)
TEST_F(PathLockTest, ALockFileOnAFullFileSystemStillLocks) {
  for (bool sparse : {false, true}) {
    testing::FullFileSystem disk(Data(sparse ? "sparse" : "made"));
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system needs root";
    const std::string data = JoinPath(disk.Path(), "group.dat");
    if (sparse) {
      UniqueFd fd(::open(LockFileOf(data).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_EQ(::ftruncate(fd.fd, 8), 0);
    }
    ASSERT_TRUE(disk.Fill());
    for (PathLock::Mode mode : {PathLock::kExclusive, PathLock::kShared}) {
      {
        PathLock lock(data, mode);
        EXPECT_TRUE(lock.Locked()) << sparse << mode;
        EXPECT_FALSE(OtherProcessCanLock(data, LOCK_EX)) << sparse << mode;
      }
      EXPECT_FALSE(EpochKept(data, mode)) << sparse << mode;
    }
    EXPECT_TRUE(testing::InChildProcess([&] {
      PathLock lock(data);
      return lock.Locked();
    }));
    disk.Free();
    EXPECT_TRUE(EpochKept(data, PathLock::kExclusive)) << sparse;
    EXPECT_TRUE(EpochKept(data, PathLock::kShared)) << sparse;
  }
}

// A process that cannot write the count at its exclusive flock (no room, a file size cap) still
// lets the others see that it held the lock: they look at the files at their next flock, and
// keep a count again once a writer could write one.
TEST_F(PathLockTest, AWriterThatCannotCountIsStillSeen) {
  const std::string data = Data("uncounted.dat");
  uint64_t before = 0;
  {
    PathLock lock(data);
    before = FlockEpochOf(data);
  }
  EXPECT_TRUE(testing::InChildProcess([&] {
    testing::FileSizeLimit noRoom(0);
    PathLock lock(data);
    return lock.Locked();
  }));
  {
    PathLock lock(data, PathLock::kShared);
    EXPECT_NE(FlockEpochOf(data), before);
  }
  EXPECT_FALSE(EpochKept(data, PathLock::kShared));
  EXPECT_TRUE(EpochKept(data, PathLock::kExclusive));
  EXPECT_TRUE(EpochKept(data, PathLock::kShared));
}

TEST_F(PathLockTest, ExclusiveHoldersFollowOneAnother) {
  const std::string data = Data("users.dat");
  std::atomic<int> inside{0}, most{0};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        PathLock lock(data);
        ASSERT_TRUE(lock.Locked());
        most = std::max(most.load(), ++inside);
        ++counter;
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(counter, 6 * 300);
}

TEST_F(PathLockTest, ReadersShareAndHoldTheFlockForTheProcess) {
  const std::string data = Data("index.dat");
  {
    PathLock a(data, PathLock::kShared);
    std::atomic<bool> second{false};
    std::thread t([&] {
      PathLock b(data, PathLock::kShared);  // does not wait for the first reader
      second = true;
    });
    t.join();
    EXPECT_TRUE(second);
    EXPECT_TRUE(OtherProcessCanLock(data, LOCK_SH));
    EXPECT_FALSE(OtherProcessCanLock(data, LOCK_EX));
  }
  // Released with the last holder, though the file stays open.
  EXPECT_TRUE(OtherProcessCanLock(data, LOCK_EX));
  {
    PathLock w(data);
    PathLock nested(data, PathLock::kShared);  // the holder's own nested lock is a no-op
    EXPECT_FALSE(OtherProcessCanLock(data, LOCK_SH));
  }
  EXPECT_TRUE(OtherProcessCanLock(data, LOCK_EX));
}

// A writer waits for the readers, and new readers wait behind a waiting writer.
TEST_F(PathLockTest, WriterWaitsForReadersAndGoesBeforeNewOnes) {
  const std::string data = Data("feeds.dat");
  std::atomic<int> order{0};
  int writerAt = -1, lateReaderAt = -1;
  auto reader = std::make_unique<PathLock>(data, PathLock::kShared);
  std::thread writer([&] {
    PathLock w(data);
    writerAt = order++;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread lateReader([&] {
    PathLock r(data, PathLock::kShared);
    lateReaderAt = order++;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(order, 0);
  reader.reset();
  writer.join();
  lateReader.join();
  EXPECT_EQ(writerAt, 0);
  EXPECT_EQ(lateReaderAt, 1);
}

// Holders of the process that always find another one waiting keep the flock among them only
// for a while: another process waiting for it gets it; writers still hold the lock one at a time
// and never beside a reader.
TEST_F(PathLockTest, BusyHoldersLetAnotherProcessIn) {
  const std::string data = Data("index.dat");
  { PathLock warm(data); }
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0}, most{0}, readerBesideWriter{0};
  std::atomic<long> rounds{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (!stop) {
        PathLock lock(data);
        most = std::max(most.load(), ++inside);
        ++rounds;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // so that others wait
        --inside;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&] {
      while (!stop) {
        PathLock lock(data, PathLock::kShared);
        if (inside != 0) ++readerBesideWriter;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  while (rounds < 100) std::this_thread::yield();
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);  // a child that never gets the flock is killed and fails the test
    int fd = ::open(LockFileOf(data).c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(readerBesideWriter, 0);
}

// Readers come and go in crowds while writers queue among them, with no pause anywhere: every
// holder gets its turn (a wake-up lost on the way would leave one waiting for ever and the test
// would never end), a writer is alone, and a reader never sits beside one.
TEST_F(PathLockTest, CrowdsOfReadersAndQueuingWritersAllGetTheirTurn) {
  const std::string data = Data("index.dat");
  constexpr int kReaders = 12, kWriters = 3, kRounds = 3000;
  std::atomic<int> writersInside{0}, readersInside{0}, wrong{0};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders + kWriters; ++t) {
    const bool writer = t < kWriters;
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kRounds; ++i) {
        if (writer) {
          PathLock lock(data);
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++wrong;
          writersInside.fetch_sub(1);
        } else {
          PathLock lock(data, PathLock::kShared);
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++wrong;
          readersInside.fetch_sub(1);
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), long{kReaders + kWriters} * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(OtherProcessCanLock(data, LOCK_EX));  // the last holder let the flock go
}

// A lock file removed between two locks (a group directory emptied and removed), here or by
// another process (also one that removes it without the lock and without room to write the
// count, as an index file's remover may), is opened anew: the next lock excludes another process
// again.
TEST_F(PathLockTest, RemovedLockFileIsOpenedAgain) {
  struct Case {
    const char* what;
    bool elsewhere;
    bool room;  // the remover holds the lock when it has room
  } cases[] = {{"here", false, true}, {"elsewhere", true, true}, {"elsewhere, no room", true, false}};
  for (const Case& c : cases) {
    const std::string data = Data("comp/lang/" + std::string(c.what) + "/group.dat");
    ASSERT_TRUE(MakeDirectories(DirName(data)));
    { PathLock first(data); }
    auto remove = [&] {
      std::optional<testing::FileSizeLimit> noRoom;
      std::optional<PathLock> holder;
      if (c.room) {
        holder.emplace(data);
      } else {
        noRoom.emplace(0);
      }
      RemoveLockFile(data);
      return ::rmdir(DirName(data).c_str()) == 0;
    };
    if (c.elsewhere) {
      ASSERT_TRUE(testing::InChildProcess(remove)) << c.what;
    } else {
      ASSERT_TRUE(remove()) << c.what;
    }
    PathLock again(data);
    EXPECT_TRUE(again.Locked()) << c.what;
    EXPECT_TRUE(PathExists(LockFileOf(data))) << c.what;
    EXPECT_FALSE(OtherProcessCanLock(data, LOCK_EX)) << c.what;
  }
}

// A child made by fork does not share the parent's flocks through the inherited lock files:
// while the child holds the lock, the parent waits for it.
TEST_F(PathLockTest, ForkedChildLocksOnItsOwn) {
  const std::string data = Data("stamp.dat");
  { PathLock warm(data); }  // the lock file stays open now
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    PathLock mine(data);
    char c = 'x';
    if (::write(fds[1], &c, 1) != 1) ::_exit(1);
    ::usleep(300000);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  {
    PathLock parent(data);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace bvk
