#pragma once
// The records a Feeds or Users/Groups card lists, apart from its view: each with the name it was
// loaded under, the change mark (flag 0x1000000, which lives only here: it is cleared on load
// and never stored or sent) and the removals waiting for the next save. A save applies changes,
// not a snapshot: remotely the removals and then only the marked records are sent; locally the
// current file is read and only the removals and the marked records are applied to it, so that
// what others wrote meanwhile stays. A mark is cleared, and a removal dropped, only once it is
// stored.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/userrecord.h"

namespace bvk::applet {

enum class StoreResult { kStored, kRefused, kLost };

enum class SaveOutcome {
  kSaved,
  kRefused,         // the service refused a line; the rest waits for the next save
  kLost,            // the session ended; nothing more was sent
  kUnsafe,          // a field holds "|", CR or LF and cannot travel
  kLocalFailed,     // the file could not be read or written; it is as it was
  kProtectFailed,   // a password could not be protected; the file is as it was
};

// The per-kind parts: the channel word, the change mark, the file and its record form.
template <class R>
struct RecordKind;

template <>
struct RecordKind<FeedRecord> {
  static constexpr const char* kWord = "FEED";
  static constexpr uint32_t kMark = feedflags::kChanged;
  static constexpr bool kSorted = false;
  static std::string Path();
  static size_t Size();
  static std::optional<std::string> Request(const FeedRecord& record);  // "EDIT|..." fields
  static bool Encode(const FeedRecord& record, std::string& bytes);     // stored form
  // What names the record for DELETE: its name and kind (one peer may have a feed of each kind).
  static std::string Key(const FeedRecord& record);
  static std::string StoredKey(std::string_view bytes);  // Key of a record as stored
};

template <>
struct RecordKind<UserRecord> {
  static constexpr const char* kWord = "USER";
  static constexpr uint32_t kMark = userflags::kChanged;
  static constexpr bool kSorted = true;  // users.dat is kept in name order
  static std::string Path();
  static size_t Size();
  static std::optional<std::string> Request(const UserRecord& record);
  static bool Encode(const UserRecord& record, std::string& bytes);
  static std::string Key(const UserRecord& record) { return record.name; }
  static std::string StoredKey(std::string_view bytes);
};

template <class R>
struct ListedRecord {
  R record;
  bool isNew = false;
  std::string loadedKey;  // its DELETE fields as loaded (RecordKind::Key); empty for a new one
  bool Marked() const { return (record.flags & RecordKind<R>::kMark) != 0; }
};

template <class R>
class RecordListModel {
 public:
  using Item = ListedRecord<R>;
  // Sends one line and tells what became of it; `what` names the record for a refusal.
  using Sender = std::function<StoreResult(const std::string& line, const std::string& what)>;

  void Load(std::vector<R> records);
  std::vector<Item>& Items() { return items_; }
  const std::vector<Item>& Items() const { return items_; }
  const std::vector<std::string>& Removals() const { return removals_; }
  void ClearRemovals() { removals_.clear(); }

  // A new record, marked, at the end.
  size_t Append(R record);
  void Mark(size_t index) { items_[index].record.flags |= RecordKind<R>::kMark; }
  // Removes the item; a loaded one waits as a removal by its key.
  void Remove(size_t index);

  SaveOutcome SaveRemote(const Sender& send);
  // `failedName` names the record whose password could not be protected.
  SaveOutcome SaveLocal(std::string* failedName = nullptr);

 private:
  void Stored(Item& item);
  std::vector<Item> items_;
  std::vector<std::string> removals_;
};

// Users sort by name without regard to case; equal names keep their order.
void SortUsers(std::vector<ListedRecord<UserRecord>>& items);

extern template class RecordListModel<FeedRecord>;
extern template class RecordListModel<UserRecord>;

}  // namespace bvk::applet
