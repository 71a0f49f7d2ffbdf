#pragma once
// The service's own mail: notifications to the administrator, sent on a thread of their own so
// that the failing thread does not wait for the mail server, and the mail copies of stored
// articles. Both go through the logged SMTP sender.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/smtpsender.h"

namespace bvk {

enum NotifyKind {
  kNotifyConnectionTimeout = 1,
  kNotifyDialupFailed = 2,
  kNotifyImportFailed = 3,
  kNotifyCannotSave = 4,
  kNotifyLimitReached = 5,
  kNotifyLoginFailed = 6,
};

struct MailJob {
  int file = -1;
  std::string sender;      // 127; empty: the null sender "<>"
  std::string recipients;  // 127, blank-separated
  std::string mailServer;  // 127; empty: MailServer
  std::string workFile;    // 259; deleted after sending
  DotStuffer::Form form = DotStuffer::kPlainText;
};

// The whole notification mail for a kind; empty for an unknown kind.
std::string ComposeNotification(int kind, std::string_view name, std::string_view second,
                                std::optional<std::string_view> third);

// Composes the notification and hands it to a mail thread; returns at once. Does nothing
// unless error mails are on (Flags 0x40) and AdminAddress and MailServer are set.
void NotifyAdmin(int kind, std::string_view name, std::string_view second,
                 std::optional<std::string_view> third = std::nullopt);

// Sends the job's file, then closes and deletes it.
void MailSendThread(std::unique_ptr<MailJob> job);

// The SMTP dialogue of SendMailFile with every step written to the event log; the file is
// sent in pieces of at most 2047 bytes.
bool SendMailFileLogged(int file, std::string_view recipients, std::string_view sender,
                        std::string_view mailServer = {},
                        DotStuffer::Form form = DotStuffer::kPlainText);

// Mails a received article (transmission form) to a group's mail address. The envelope
// sender is the first address of the From value, or the null sender when it has none.
bool SendArticleCopy(std::string_view groupMailAddress, int articleFile, std::string_view fromValue);

// Blocks until every notification handed to a mail thread has been sent (stop, tests).
void WaitForPendingMail();

}  // namespace bvk
