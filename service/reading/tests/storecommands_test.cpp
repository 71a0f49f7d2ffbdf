/*
 * Tests the reply text that ends a POST or IHAVE upload, and StoreFinishedUpload running against
 * the real store. The fixture points temporary and log folders into a test root, routes error mail
 * to a local SMTP sink, and fixes the clock, because the mail carries the date. Each refused or
 * failed upload is checked both by its reply and by the notification mail it sends to the
 * administrator.
 */
#include "service/reading/storecommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/tests/smtp_sink_fixture.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/headercheck.h"
#include "service/store/servicemail.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// A post answers 240 or 441, and a transfer answers 235, 437 when refused, or 436 when it failed.
// 1500 ms is written as "1,500 seconds" and 125000 ms as "2:5 minutes".
TEST(UploadReply, TellsTheOutcomeByUploadKind) {
  struct Case {
    bool post;
    UploadResult result;
    uint32_t ms;
    const char* reply;
  } cases[] = {
      {true, UploadResult::kStored, 1500, "240 27 bytes received in 1,500 seconds; Article posted successful\r\n"},
      {false, UploadResult::kStored, 125000, "235 27 bytes received in 2:5 minutes; Article transfered successful\r\n"},
      {true, UploadResult::kRefused, 0, "441 Posting failed; why\r\n"},
      {true, UploadResult::kFailed, 0, "441 Posting failed; why\r\n"},
      {false, UploadResult::kRefused, 0, "437 Transfer failed; why\r\n"},
      {false, UploadResult::kFailed, 0, "436 Transfer failed; why\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadReply(c.post, c.result, 27, c.ms, "why"), c.reply);
}

// The continuation of POST and IHAVE with the real store behind it.
class StoreContinuation : public ::testing::Test {
 protected:
  void SetUp() override {
    s.HostName = "news.test";
    s.TempPath = root.Path() + "/temp";
    s.LogPath = root.Path() + "/log";
    s.MailServer = "127.0.0.1";
    s.AdminAddress = "admin@x";
    s.Flags = flags::kErrorMail;
    MakeDirectories(s.TempPath);
    MakeDirectories(s.LogPath);
    // ReplaceSettings makes these the settings that the store and mail code read.
    ReplaceSettings(s);
    session.peerAddress = "10.0.0.1";
    SetSmtpPortForTesting(sink.Port());
    SetNowForTesting(1710072000);  // the mail carries the date
  }
  void TearDown() override {
    // Pending mail is awaited before the SMTP port is reset, so that a mail still being sent
    // reaches the sink and not the default port.
    WaitForPendingMail();
    SetSmtpPortForTesting(0);
    SetNowForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }

  testing::TestRoot root;
  // Members are built in declaration order, so root exists, and its path is valid, when the sink
  // is built.
  testing::SmtpSink sink{root.Path() + "/sink"};
  ServiceSettings s;
  Session session;
};

TEST_F(StoreContinuation, WhatIsNotStoredIsAnsweredAndMailedToTheAdministrator) {
  const std::string path = root.Path() + "/upload";
  WriteFileAtomic(path, "Subject: s\r\n\r\nbody");
  struct Case {
    bool post;
    bool writeFailed;
    const char* reply;
  } cases[] = {
      {true, true, "441 Posting failed; Cannot write the article file\r\n"},
      {false, true, "436 Transfer failed; Cannot write the article file\r\n"},
      {true, false, "441 Posting failed; Required header field 'From:' is missing\r\n"},
      {false, false, "437 Transfer failed; Required header field 'From:' is missing\r\n"},
  };
  int mails = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    session.uploadIsPost = c.post;
    FinishedUpload upload;
    upload.failed = c.writeFailed;
    // A failed write has no file to read, so the descriptor is -1 and the path is empty.
    upload.file = c.writeFailed ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    upload.path = c.writeFailed ? "" : path;
    upload.receivedBytes = 20;
    Answer answer = StoreFinishedUpload(session, upload);
    if (upload.file >= 0) close(upload.file);
    EXPECT_EQ(answer.kind(), AnswerKind::kReply);
    EXPECT_EQ(answer.reply(), c.reply);
    // The mail is sent apart from the reply, so it is awaited before the sink is read.
    WaitForPendingMail();
    std::string error(c.reply);
    // The mail carries the reply's reason, the text after "; " without the trailing CRLF, for
    // example "Cannot write the article file".
    error = error.substr(error.find("; ") + 2);
    error.resize(error.size() - 2);
    // mails numbers the sink's messages in arrival order, one for each case.
    EXPECT_EQ(sink.Read(mails++, "raw"),
              ComposeNotification(kNotifyCannotSave, "Client: 10.0.0.1", error, {}));
  }
}

// An article whose size the 32-bit record fields cannot count is refused, read no further than
// its size. The upload file is sparse: nothing near 2 GiB is written.
TEST_F(StoreContinuation, AnArticleOverTwoGigabytesIsRefusedByItsSize) {
  const std::string path = root.Path() + "/big";
  WriteFileAtomic(path, "From: a@b\r\nNewsgroups: x.a\r\nSubject: s\r\n\r\nbody");
  // truncate extends the file without writing data, so it reads as one byte over kMaxArticleBytes.
  ASSERT_EQ(truncate(path.c_str(), kMaxArticleBytes + 1), 0);
  const int64_t received = kMaxArticleBytes + 1 + 3;  // with the terminator line
  for (bool post : {true, false}) {
    session.uploadIsPost = post;
    FinishedUpload upload;
    upload.file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    upload.path = path;
    upload.receivedBytes = received;
    Answer answer = StoreFinishedUpload(session, upload);
    close(upload.file);
    EXPECT_EQ(answer.reply(), std::string(post ? "441 Posting" : "437 Transfer") +
                                  " failed; Article too large (over 2147418111 bytes)\r\n");
  }
  // A byte count beyond the 32-bit range is still written whole in the reply.
  EXPECT_EQ(UploadReply(false, UploadResult::kStored, 3000000000LL, 1500, ""),
            "235 3000000000 bytes received in 1,500 seconds; Article transfered successful\r\n");
}

}  // namespace
}  // namespace bvk
