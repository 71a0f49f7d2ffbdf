#include "common/oldrecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "common/feedrecord.h"
#include "common/pathlock.h"
#include "common/recordsecret.h"
#include "common/recordfile.h"
#include "common/userrecord.h"
#include "platform/fs.h"

namespace bvk {

namespace {

bool WriteAndFlush(const std::string& path, const std::string& data) {
  int fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

bool ConvertRecordFile(const std::string& path, const std::string& work, size_t oldSize,
                       size_t newSize,
                       const std::function<std::optional<std::string>(std::string_view)>& convert) {
  PathLock lock(path);
  if (!lock.Locked()) return false;
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data || !IsOldRecordSize(data->size(), oldSize, newSize)) return false;
  std::string converted;
  for (size_t at = 0; at < data->size(); at += oldSize) {
    // A record cut short by the end of the file is converted from the bytes there are.
    std::string record = data->substr(at, oldSize);
    record.resize(oldSize, '\0');
    const std::optional<std::string> full = convert(record);
    if (!full) return false;
    converted += *full;
  }
  if (!WriteAndFlush(work, converted)) return false;
  // The replacement takes the file's owner and mode (of the file itself, never a link's target).
  if (ReplaceFile(work, path)) return true;
  ::unlink(work.c_str());
  return false;
}

bool IsOldRecordSize(uint64_t fileSize, size_t oldSize, size_t newSize) {
  return fileSize != 0 && fileSize % newSize != 0 && fileSize % oldSize == 0;
}

void ConvertConfigFiles() {
  // A protected password stays as it is (also one of another machine's key); a clear one of an
  // older version is protected now, since its record is written.
  ConvertRecordFile(FeedsFilePath(), ConfigFile("feeds.xxx"), kShortFeedRecordSize, kFeedRecordSize,
                    [](std::string_view old) -> std::optional<std::string> {
                      FeedRecord record = DecodeShortFeedRecord(old);
                      RecoverFeedPasswords(record);
                      if (!ProtectFeedPasswords(record)) return std::nullopt;
                      return EncodeFeedRecord(record);
                    });
  ConvertRecordFile(UsersFilePath(), ConfigFile("users.xxx"), kShortUserRecordSize, kUserRecordSize,
                    [](std::string_view old) -> std::optional<std::string> {
                      UserRecord record = DecodeShortUserRecord(old);
                      record.secretUnreadable = !RecoverStoredSecret(record.password, record.password);
                      if (!StoredSecretOf(record.password, record.secretUnreadable, record.password)) {
                        return std::nullopt;
                      }
                      return EncodeUserRecord(record);
                    });
}

}  // namespace bvk
