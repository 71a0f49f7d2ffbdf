/*
 * Turns one installer request into feed records and appends them to a feeds file. SplitFields cuts
 * the request into fixed fields and strips each field's prefix, and FeedEntry builds one feed from
 * those fields. CreateFeedsFromFields adds a pull feed and a push feed as asked and protects their
 * passwords. Then, under a lock on the path, it reads the file, keeps the record size the file
 * already uses and writes everything back in one step. A new or empty file also gets a leading
 * entry for all clients.
 */
#include "setup/createfeed.h"

#include <optional>
#include <vector>

#include "common/feedrecord.h"
#include "common/pathlock.h"
#include "common/recordfile.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

enum Field { kPath, kHost, kDescription, kLogin, kPassword, kDialEntry, kDialUser, kDialPassword,
             kPush, kPull, kGerman, kFieldCount };

// Each value follows a fixed prefix ("Hostname+", ...) that is passed over by its length.
constexpr size_t kPrefixLength[kFieldCount] = {0, 9, 13, 12, 9, 11, 8, 12, 0, 0, 0};

// Stops after kFieldCount fields, and missing fields become empty. For "a;b" the loop takes "a"
// and "b", then start is 4, past the size 3, and the loop ends. A full request ends every field
// with ";", and the count stops the loop before an extra empty field.
std::vector<std::string> SplitFields(std::string_view request) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < kFieldCount && start <= request.size()) {
    size_t end = request.find(';', start);
    if (end == std::string_view::npos) end = request.size();
    fields.emplace_back(request.substr(start, end - start));
    start = end + 1;
  }
  fields.resize(kFieldCount);
  // A field no longer than its prefix, such as a bare "Hostname+", yields an empty value.
  for (int i = 0; i < kFieldCount; ++i) fields[i] = fields[i].size() > kPrefixLength[i] ? fields[i].substr(kPrefixLength[i]) : std::string();
  return fields;
}

FeedRecord ClientEntry(bool german) {
  FeedRecord entry;
  entry.name = "*";
  entry.description = german ? "Alle Benutzer" : "All users";
  entry.flags = feedflags::kClient;
  return entry;
}

FeedRecord FeedEntry(const std::vector<std::string>& f, uint32_t kind) {
  FeedRecord feed;
  feed.name = f[kHost];
  feed.port = 119;
  feed.description = f[kDescription];
  feed.login = f[kLogin];
  feed.password = f[kPassword];
  feed.dialEntry = f[kDialEntry];
  feed.dialUser = f[kDialUser];
  feed.dialPassword = f[kDialPassword];
  feed.schedule = feed.dialEntry.empty() ? kDirectFeedSchedule : kDialupFeedSchedule;
  feed.articleLimit = 300;
  feed.flags = kind | feedflags::kModeReader;
  if (!feed.login.empty()) feed.flags |= feedflags::kLogin;
  if (!feed.dialEntry.empty()) feed.flags |= feedflags::kDialUp;
  return feed;
}

}  // namespace

bool CreateFeedsFromFields(std::string_view request) {
  const std::vector<std::string> f = SplitFields(request);
  const std::string& path = f[kPath];
  if (path.empty()) return false;

  std::vector<FeedRecord> records;
  // The pull feed is added before the push feed, so it comes first in the file.
  if (EqualsNoCase(f[kPull], "YES")) records.push_back(FeedEntry(f, feedflags::kPull));
  if (EqualsNoCase(f[kPush], "YES")) records.push_back(FeedEntry(f, feedflags::kPush));
  for (auto& r : records) {
    // Passwords are protected before the file is locked or read, so a failure here leaves the file
    // as it was.
    if (!ProtectFeedPasswords(r)) return false;
  }

  PathLock lock(path);
  if (!lock.Locked()) return false;
  std::string data;
  if (PathExists(path)) {
    std::optional<std::string> existing = ReadWholeFile(path);
    if (!existing) return false;
    data = std::move(*existing);
  }
  // Never mix record sizes in one file: a file of full records gets full records.
  bool shortForm;
  if (data.empty()) {
    shortForm = true;
    records.insert(records.begin(), ClientEntry(EqualsNoCase(f[kGerman], "YES")));
  } else if (data.size() % kFeedRecordSize == 0) {
    shortForm = false;
  } else if (data.size() % kShortFeedRecordSize == 0) {
    shortForm = true;
  } else {
    // A file whose length fits neither size is not written and the call returns false.
    return false;
  }
  for (const auto& r : records) data += shortForm ? EncodeShortFeedRecord(r) : EncodeFeedRecord(r);
  return WriteFileAtomic(path, data, 0600);
}

}  // namespace bvk
