/*
 * Runs the real connection engine on loopback against test handlers. SetUp writes settings into a
 * test root and stores a client entry for every address. It writes a plain and a scrambled copy of
 * one article and registers ARTICLE, HEAD and BODY handlers that answer from those files. It also
 * registers POST and IHAVE handlers that record the received article and reply with UploadReply's
 * text for storeResult. Each test connects, speaks raw NNTP and reads replies through
 * per-descriptor buffers, then checks the log or the temp directory.
 */
#include "common/eventlog.h"
#include "service/engine/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <map>
#include <thread>

#include "common/feedrecord.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "service/engine/upload.h"
#include "service/feeds/tests/feed_entries.h"
#include "service/newsservice.h"
#include "service/reading/storecommands.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// The expected texts show the file going out unchanged, so the stuffed "..dots" line reaches the
// client as stored, followed by "\r\n.\r\n".
const std::string kArticle = "From: a@b\r\nSubject: s\r\n\r\nline 1\r\n..dots\r\n";

// The real engine on loopback with test handlers that send files and take uploads.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root.Path() + "/etc";
    s.TempPath = root.Path() + "/temp";
    s.GroupPath = s.TempPath;
    s.LogPath = root.Path() + "/log";
    s.Flags = flags::kSpecialIp;
    s.UseSpecialIP = "127.0.0.1";
    // Level 5 puts the sent article text into the traffic log as "<DATA>" lines, which the first
    // test searches for.
    s.LogLevel = 5;
    for (const auto& d : {s.ConfigPath, s.TempPath, s.LogPath}) MakeDirectories(d);
    ReplaceSettings(s);
    ASSERT_TRUE(StoreFeedRecord("ADD", FeedEntry("*", feedflags::kClient)));

    plain = root.Path() + "/plain.art";
    scrambled = root.Path() + "/scrambled.art";
    WriteFileAtomic(plain, kArticle);
    std::string s2 = kArticle;
    // The scrambled copy is the scrambled article behind a leading NUL byte; the first test
    // expects both copies to reach the client as the same plain text.
    ScrambleBytes(s2.data(), s2.size());
    WriteFileAtomic(scrambled, std::string(1, '\0') + s2);

    // Each word is paired with the Answer factory that sends the whole file, only its head, or
    // only its body.
    for (auto [word, make] : {std::pair{"ARTICLE", &Answer::WholeFile}, {"HEAD", &Answer::Head},
                              {"BODY", &Answer::Body}}) {
      service.Commands().RegisterCommand(word, [this, make](Session&, std::string_view text) {
        // Any command text containing "scrambled" opens the scrambled copy; every other text opens
        // the plain one.
        bool useScrambled = text.find("scrambled") != std::string_view::npos;
        int file = open((useScrambled ? scrambled : plain).c_str(), O_RDONLY | O_CLOEXEC);
        return make("220 0 <x@y> article\r\n", file);
      });
    }
    // The uploads end in a store of the test's own, answered with the real reply texts.
    auto upload = [this](bool post) {
      // Sets uploadIsPost before the go-ahead, so the 340 or 335 reply matches the command.
      return [this, post](Session& s, std::string_view) {
        s.uploadIsPost = post;
        return Answer::Receive(post ? "340 go\r\n" : "335 go\r\n",
                               [this, post](Session&, const FinishedUpload& u) {
                                 // A large upload arrives as a file and is read back by path, with
                                 // "?" if that read fails; a small one is taken from the held
                                 // bytes.
                                 stored = u.file >= 0 ? ReadWholeFile(u.path).value_or("?")
                                                      : std::string(u.held);
                                 // The client sees the UploadReply text for the current
                                 // storeResult: 240 for kStored in the upload test, and 441, 437
                                 // or 436 in the refusal test.
                                 return Answer::Refused(UploadReply(post, storeResult, u.receivedBytes,
                                                                    u.ElapsedMs(), "No valid header"));
                               });
      };
    };
    service.Commands().RegisterCommand("POST", upload(true));
    service.Commands().RegisterCommand("IHAVE", upload(false));

    // Port 0 lets the system pick a free port, which ListeningPort reads back. ListenLoop runs on
    // its own thread until RequestStop.
    ASSERT_TRUE(engine.StartWorkers(4));
    ASSERT_TRUE(engine.OpenListener(0));
    port = engine.ListeningPort();
    loop = std::thread([this] { engine.ListenLoop(); });
  }

  void TearDown() override {
    // The loop thread is stopped and joined before Shutdown, and the settings are reset so later
    // tests start from defaults.
    engine.RequestStop();
    loop.join();
    engine.Shutdown();
    ReplaceSettings(ServiceSettings{});
  }

  int Open() {
    int fd = ConnectWithTimeout("127.0.0.1", port, 5000);
    // The 10-second receive timeout makes a missing reply end ReadUntil with what it has, instead
    // of hanging the test.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  int Connect() {
    int fd = Open();
    std::string greeting = ReadUntil(fd, "\r\n");
    EXPECT_EQ(greeting.substr(0, 4), "200 ");
    return fd;
  }

  // The first line a new connection gets.
  std::string Greeting() {
    int fd = Open();
    std::string greeting = ReadUntil(fd, "\r\n");
    // The descriptor number can be reused by the next socket, so its leftover bytes are dropped
    // before the close.
    buffers.erase(fd);
    close(fd);
    return greeting;
  }

  std::string& Buffered(int fd) { return buffers[fd]; }

  // Reads until end appears or recv fails, times out or the peer closes. It returns the text up to
  // and including the first end, or everything buffered if end never came, and keeps the rest for
  // the next call. For example, a buffer of "340 go\r\nX" with end "\r\n" gives "340 go\r\n" and
  // leaves "X".
  std::string ReadUntil(int fd, const std::string& end) {
    std::string& b = Buffered(fd);
    char buf[4096];
    while (b.find(end) == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      b.append(buf, static_cast<size_t>(n));
    }
    size_t p = b.find(end);
    std::string out = p == std::string::npos ? b : b.substr(0, p + end.size());
    b.erase(0, out.size());
    return out;
  }

  testing::TestRoot root;
  NewsService service;
  ConnectionEngine& engine = service.Engine();
  std::thread loop;
  int port = 0;
  std::string plain, scrambled, stored;
  UploadResult storeResult = UploadResult::kStored;
  std::map<int, std::string> buffers;
};

TEST_F(Engine, SendsWholeHeadAndBodyOfPlainAndScrambledFiles) {
  int fd = Connect();
  const std::string reply = "220 0 <x@y> article\r\n";
  struct Case {
    const char* command;
    std::string expect;
  } cases[] = {
      {"ARTICLE", reply + kArticle + "\r\n.\r\n"},
      {"HEAD", reply + "From: a@b\r\nSubject: s" + "\r\n.\r\n"},
      {"BODY", reply + "line 1\r\n..dots\r\n" + "\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    // Every command is sent once for each copy; the HEAD text ends without the CR LF of its last
    // header line, and BODY starts after the empty line.
    for (const char* which : {" plain", " scrambled"}) {
      SendAllBytes(fd, std::string(c.command) + which + "\r\n");
      EXPECT_EQ(ReadUntil(fd, "\r\n.\r\n"), c.expect) << c.command << which;
    }
  }
  SendAllBytes(fd, "QUIT\r\n");
  ReadUntil(fd, "\r\n");
  close(fd);
  // FlushLog writes out held entries before the log directory's files are read and joined.
  FlushLog();
  std::string log;
  for (const auto& e : ListDirectory(Settings()->LogPath)) {
    log += ReadWholeFile(JoinPath(Settings()->LogPath, e.name)).value_or("");
  }
  // The sent text is logged unscrambled at the most detailed level.
  size_t first = log.find("<DATA> ..dots");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("<DATA> ..dots", first + 1), std::string::npos) << log;
}

// The client entries are held between connections; an edit of feeds.dat counts from the next one.
TEST_F(Engine, EditedFeedsFileCountsFromTheNextConnection) {
  auto client = [](const std::string& patterns, uint32_t options) {
    return FeedEntry(patterns, feedflags::kClient | options);
  };
  struct Case {
    const char* edit;
    FeedRecord entry;
    const char* greeting;  // what the greeting holds
  } cases[] = {
      {"EDIT", client("*", 0), "(posting allowed)"},
      {"DELETE", client("*", 0), kPermissionDeniedReply},
      {"ADD", client("10.*", 0), kPermissionDeniedReply},
      {"ADD", client("127.0.0.*", feedflags::kLogin), "(authentication required)"},
      {"EDIT", client("127.0.0.*", feedflags::kNoPosting), "(no posting)"},  // the same size
  };
  // Each edit is followed by a fresh connection, because an edit counts only from the next
  // connection.
  for (const auto& c : cases) {
    ASSERT_TRUE(StoreFeedRecord(c.edit, c.entry)) << c.edit << " " << c.entry.name;
    std::string greeting = Greeting();
    EXPECT_NE(greeting.find(c.greeting), std::string::npos) << c.edit << " " << c.entry.name << ": " << greeting;
  }
  // With the feeds file gone, no entry matches, and the greeting is the refusal reply alone.
  ASSERT_EQ(::unlink(FeedsFilePath().c_str()), 0);
  EXPECT_EQ(Greeting(), kPermissionDeniedReply);
}

TEST_F(Engine, UploadEndsAtTheLoneDotAndTheNextCommandFollows) {
  int fd = Connect();
  SendAllBytes(fd, "POST\r\n");
  EXPECT_EQ(ReadUntil(fd, "\r\n"), "340 go\r\n");
  // The lone dot is sent without its CR LF, and the pause lets it arrive apart, so the end marker
  // spans two reads. The count of 27 covers everything through the final CR LF (25 bytes plus 2).
  // The stored article drops the terminator.
  SendAllBytes(fd, "Subject: t\r\n\r\nRegards.\r\n.");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendAllBytes(fd, "\r\nQUIT\r\n");
  std::string final = ReadUntil(fd, "\r\n");
  EXPECT_EQ(final.substr(0, 27), "240 27 bytes received in 0,") << final;
  EXPECT_NE(final.find("; Article posted successful\r\n"), std::string::npos) << final;
  EXPECT_EQ(stored, "Subject: t\r\n\r\nRegards.");
  // QUIT, sent behind the article, is answered only after the upload's final reply.
  EXPECT_EQ(ReadUntil(fd, "\r\n"), "205 127.0.0.1 closing connection\r\n");
  close(fd);
  EXPECT_TRUE(ListDirectory(Settings()->TempPath).empty());
}

TEST_F(Engine, RefusedUploadsGetTheirCodes) {
  struct Case {
    UploadResult result;
    const char* command;
    const char* reply;
  } cases[] = {
      {UploadResult::kRefused, "POST", "441 Posting failed; No valid header\r\n"},
      {UploadResult::kRefused, "IHAVE <a@b>", "437 Transfer failed; No valid header\r\n"},
      {UploadResult::kFailed, "POST", "441 Posting failed; No valid header\r\n"},
      {UploadResult::kFailed, "IHAVE <a@b>", "436 Transfer failed; No valid header\r\n"},
  };
  int fd = Connect();
  for (const auto& c : cases) {
    storeResult = c.result;
    SendAllBytes(fd, std::string(c.command) + "\r\n");
    ReadUntil(fd, "\r\n");
    // A bare terminator uploads an empty article and brings the final reply for the case's
    // storeResult.
    SendAllBytes(fd, ".\r\n");
    EXPECT_EQ(ReadUntil(fd, "\r\n"), c.reply);
  }
  // The next answer comes after the upload file is gone.
  SendAllBytes(fd, "QUIT\r\n");
  ReadUntil(fd, "\r\n");
  close(fd);
  EXPECT_TRUE(ListDirectory(Settings()->TempPath).empty());
}

TEST_F(Engine, ConnectionLostDuringUploadLeavesNoFile) {
  int fd = Connect();
  SendAllBytes(fd, "POST\r\n");
  ReadUntil(fd, "\r\n");
  // Large enough to go into a file: wait until the upload file exists, then break off.
  SendAllBytes(fd, "Subject: t\r\n\r\npartial" + std::string(kHeldUploadBytes, 'p'));
  for (int i = 0; i < 500 && ListDirectory(Settings()->TempPath).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ListDirectory(Settings()->TempPath).size(), 1u);
  CloseWithReset(fd);
  // The engine drops the connection after the reset, and its upload file must be gone once no
  // connections are open.
  for (int i = 0; i < 500 && engine.OpenConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(engine.OpenConnections(), 0u);
  EXPECT_TRUE(ListDirectory(Settings()->TempPath).empty());
}

}  // namespace
// The pool grows with the processors, but never past its cap or the share of the open-file
// limit that the workers' own files may take.
TEST(WorkerCount, FollowsTheProcessorsWithinTheCapAndTheFileLimit) {
  struct Case {
    long processors;
    uint64_t files;
    int workers;
  } cases[] = {
      {8, 1 << 20, 8 * kWorkersPerProcessor},  // the usual server
      {2, 1 << 20, 2 * kWorkersPerProcessor},
      {0, 1 << 20, kWorkersPerProcessor},      // the count unknown: one processor
      {64, 1 << 20, kMaxWorkers},
      {8, 1024, 1024 / 4 / kDescriptorsPerWorker},  // a shell's default limit
      {8, 64, kMinWorkers},
  };
  // A processor count of 0 counts as one. With a file limit of 1024, a quarter of the limit is
  // divided by kDescriptorsPerWorker, and a limit of 64 still yields kMinWorkers.
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultWorkerCount(c.processors, c.files), c.workers) << c.processors << " " << c.files;
  }
}

}  // namespace bvk
