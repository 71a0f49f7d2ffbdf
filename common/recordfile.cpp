/*
 * Whole-file access to record files. Reads split a file's bytes into records of one size. Changes
 * take the data file's PathLock, read, let the caller edit the list, and write the joined records
 * through WriteFileAtomic.
 */
#include "common/recordfile.h"

#include <optional>

#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/root.h"

namespace bvk {

namespace {

void SplitRecords(std::string_view data, size_t recordSize, std::vector<std::string>& records) {
  records.clear();
  // Only whole records are taken. For example, 300 bytes with 128-byte records give two records,
  // and the last 44 bytes are dropped.
  for (size_t at = 0; at + recordSize <= data.size(); at += recordSize)
    records.emplace_back(data.substr(at, recordSize));
}

std::string JoinRecords(const std::vector<std::string>& records) {
  std::string data;
  for (const auto& r : records) data += r;
  return data;
}

}  // namespace

std::string ConfigFile(std::string_view name) { return ConfigFile(name, Settings()->ConfigPath); }

std::string ConfigFile(std::string_view name, std::string_view configPath) {
  std::string dir(configPath);
  if (dir.empty()) dir = UnderRoot("/etc/brantovik");
  return JoinPath(dir, name);
}

bool ReadRecords(const std::string& path, size_t recordSize, std::vector<std::string>& records) {
  records.clear();
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data) return false;
  SplitRecords(*data, recordSize, records);
  return true;
}

bool UpdateRecords(const std::string& path, size_t recordSize,
                   const std::function<bool(std::vector<std::string>&)>& change) {
  // The lock is taken before the read, so no other writer's change can land between the read and
  // the write and be lost.
  PathLock lock(path);
  if (!lock.Locked()) return false;
  std::vector<std::string> records;
  // An unreadable file that exists aborts the update. A missing one goes on with the empty list
  // that ReadRecords left.
  if (!ReadRecords(path, recordSize, records) && PathExists(path)) return false;
  if (!change(records)) return false;
  // A trailing partial record dropped by the read is gone from the rewritten file.
  return WriteFileAtomic(path, JoinRecords(records));
}

StoreAction ParseStoreAction(std::string_view action) {
  if (EqualsNoCase(action, "ADD") || EqualsNoCase(action, "EDIT")) return StoreAction::kAddOrEdit;
  if (EqualsNoCase(action, "DELETE")) return StoreAction::kDelete;
  return StoreAction::kNone;
}

std::string RecordName(std::string_view record) {
  RecordReader reader(record.data(), record.size());
  return reader.Text(128);
}

bool ReplaceRecords(const std::string& path, const std::vector<std::string>& records) {
  PathLock lock(path);
  if (!lock.Locked()) return false;
  return WriteFileAtomic(path, JoinRecords(records));
}

}  // namespace bvk
