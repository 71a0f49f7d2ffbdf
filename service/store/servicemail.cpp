/*
 * Builds administrator notifications from a subject and body chosen by kind, writes each to a
 * temporary work file and sends it on a detached, low-priority thread. Threads in flight are
 * counted so WaitForPendingMail can block until they finish. Article copies and notifications both
 * go through SendMailFileLogged, whose LoggingObserver writes each SMTP step to the event log.
 */
#include "service/store/servicemail.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {


// Each subject ends with the blank line that closes the header block; an unknown kind gives an
// empty string, which ComposeNotification takes as no mail.
std::string Subject(int kind) {
  switch (kind) {
    case kNotifyConnectionTimeout: return "Subject: Connection timeout\r\n\r\n";
    case kNotifyDialupFailed: return "Subject: Dialup failed\r\n\r\n";
    case kNotifyImportFailed: return "Subject: Import failed\r\n\r\n";
    case kNotifyCannotSave: return "Subject: Cannot save article\r\n\r\n";
    case kNotifyLimitReached: return "Subject: Limit reached\r\n\r\n";
    case kNotifyLoginFailed: return "Subject: Login failed\r\n\r\n";
    default: return {};
  }
}

// second and third fill the kinds that use them; kinds needing fewer values ignore the rest.
std::string Body(int kind, std::string_view name, std::string_view second, std::string_view third) {
  const std::string n(name), s(second), t(third);
  switch (kind) {
    case kNotifyConnectionTimeout:
      return "\r\nThe connection to feed " + n + " failed\r\n";
    case kNotifyDialupFailed:
      return "---------------\r\nThe dialup profile " + n + " failed with the following error:\r\n   " + s + "\r\n";
    case kNotifyImportFailed:
      return "\r\nThe feed " + n + " is not able to import file " + s + ". The following error occured:\r\n   " + t +
             "\r\n";
    case kNotifyCannotSave:
      return "\r\nCannot save received article from " + n + ". The following error occured:\r\n   " + s + "\r\n";
    case kNotifyLimitReached:
      return "\r\nOne or more received articles from " + n + " cannot be saved because limit of " + s +
             " is reached.\r\n   " + t + "\r\n";
    case kNotifyLoginFailed:
      return "\r\nThe login to feed " + n + " failed. The username " + s + " or password is not valid\r\n";
    default:
      return {};
  }
}

// Writes the SMTP steps to the event log in the service's form.
class LoggingObserver : public SmtpObserver {
 public:
  // The recipients become the user field of every log line.
  explicit LoggingObserver(std::string_view recipients) : user_(recipients) {}
  void Connecting(std::string_view server) override {
    host_ = std::string(server);
    Log(kLogInfo, "***", "Connecting to " + host_ + "\r\n");
  }
  void ConnectFailed() override { Log(kLogError, "***", "Connection timed out\r\n"); }
  // From here on, log lines carry the socket and the connected address instead of the server name.
  void Connected(int socket, std::string_view address) override {
    socket_ = socket;
    host_ = std::string(address);
  }
  void Received(std::string_view reply) override { Log(kLogDebug, "-->", reply); }
  void GreetingRefused() override { Log(kLogError, "***", "Connection timed out\r\n"); }
  void Sent(std::string_view command, bool endOfData) override {
    // The end-of-data command is logged at the extended level, every other command at debug.
    Log(endOfData ? kLogExtended : kLogDebug, "<--", command);
  }
  void SentPiece(std::string_view piece) override { Log(kLogExtended, "<DATA>", piece); }
  void Closed() override { Log(kLogInfo, "***", "Connection closed\r\n"); }

 private:
  void Log(int level, std::string_view direction, std::string_view text) {
    WriteLog(level, socket_, host_, direction, text, "n", user_);
  }
  std::string user_;
  std::string host_;
  int socket_ = 0;
};

std::mutex pendingMutex;
std::condition_variable pendingDone;
int pendingMail = 0;

// Nice value 19 for the calling thread only, found by its kernel thread id.
void LowerThreadPriority() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
}


}  // namespace

std::string ComposeNotification(int kind, std::string_view name, std::string_view second,
                                std::optional<std::string_view> third) {
  const std::string subject = Subject(kind);
  if (subject.empty()) return {};
  auto s = Settings();
  const std::string date = FormatLocalDate();
  // The header holds Date, a From with an empty address, To and the subject; the body repeats the
  // host and date before the kind's text.
  return "Date: " + date + "\r\nFrom: " + s->HostName + " <>\r\nTo: " + s->AdminAddress + "\r\n" + subject +
         "Message from " + s->HostName + "\r\nDate: " + date + "\r\n" + Body(kind, name, second, third.value_or(""));
}

void NotifyAdmin(int kind, std::string_view name, std::string_view second, std::optional<std::string_view> third) {
  auto s = Settings();
  if (!(s->Flags & flags::kErrorMail) || s->AdminAddress.empty() || s->MailServer.empty()) return;
  const std::string text = ComposeNotification(kind, name, second, third);
  if (text.empty()) return;
  auto job = std::make_unique<MailJob>();
  // The work file's path is kept in the job so the sending thread can delete it after sending.
  job->file = CreateTempFile(job->workFile);
  if (job->file < 0) return;
  if (!WriteAll(job->file, text)) {
    ::close(job->file);
    ::unlink(job->workFile.c_str());
    return;
  }
  // Only the first 127 characters of AdminAddress are used as recipients.
  job->recipients = s->AdminAddress.substr(0, 127);
  // Kept apart because the job is moved into the thread's lambda below and is empty in this scope
  // afterwards.
  const int file = job->file;
  const std::string workFile = job->workFile;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    // Counted before the thread starts, so a WaitForPendingMail that runs meanwhile already waits
    // for this mail.
    ++pendingMail;
  }
  try {
    std::thread([j = std::move(job)]() mutable {
      LowerThreadPriority();
      MailSendThread(std::move(j));
      std::lock_guard<std::mutex> lock(pendingMutex);
      --pendingMail;
      pendingDone.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to send it: the work file goes as after any failed delivery.
    ::close(file);
    ::unlink(workFile.c_str());
    std::lock_guard<std::mutex> lock(pendingMutex);
    --pendingMail;
  }
}

void MailSendThread(std::unique_ptr<MailJob> job) {
  if (!job) return;
  SendMailFileLogged(job->file, job->recipients, job->sender, job->mailServer, job->form);
  ::close(job->file);
  if (!job->workFile.empty()) ::unlink(job->workFile.c_str());
}

bool SendMailFileLogged(int file, std::string_view recipients, std::string_view sender,
                        std::string_view mailServer, DotStuffer::Form form) {
  LoggingObserver log(recipients);
  SmtpOptions options;
  options.form = form;
  options.pieceSize = 2047;
  options.observer = &log;
  return SendMailFileWith(file, recipients, sender, mailServer, options);
}

bool SendArticleCopy(std::string_view groupMailAddress, int articleFile, std::string_view fromValue) {
  std::string sender;
  // A From with no address, or with one that fails IsSafeMailAddress, leaves the sender empty.
  if (FirstMailAddress(fromValue, sender) == 0 || !IsSafeMailAddress(sender)) sender.clear();
  return SendMailFileLogged(articleFile, groupMailAddress, sender, {}, DotStuffer::kTransmissionForm);
}

void WaitForPendingMail() {
  std::unique_lock<std::mutex> lock(pendingMutex);
  // Woken by each finished mail thread; returns at once when none are pending.
  pendingDone.wait(lock, [] { return pendingMail == 0; });
}

}  // namespace bvk
