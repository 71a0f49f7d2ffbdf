/*
 * Keeps feed or user records with their pending edits in memory and writes those edits either to
 * the remote service or to the local record file. RecordKind gives each type its file path, record
 * size, request text, key and stored form; RecordListModel marks new or edited records with the
 * type's kMark flag and queues the loaded keys of removed ones. A save sends removals first, then
 * each marked record; each stored record loses its mark and takes its current key as its loaded
 * key.
 */
#include "applet/recordlist.h"

#include <algorithm>

#include "common/adminrecords.h"
#include "common/recordfile.h"
#include "common/recordsecret.h"
#include "common/textutil.h"

namespace bvk::applet {

std::string RecordKind<FeedRecord>::Path() { return FeedsFilePath(); }
size_t RecordKind<FeedRecord>::Size() { return kFeedRecordSize; }
std::optional<std::string> RecordKind<FeedRecord>::Request(const FeedRecord& record) {
  return FeedRequestFields("EDIT", record);
}
std::string RecordKind<FeedRecord>::Key(const FeedRecord& record) {
  // The key adds the kind bits to the name, so same-named feeds of different kinds are distinct
  // records.
  return record.name + "|" + std::to_string(record.flags & feedflags::kKinds);
}
std::string RecordKind<FeedRecord>::StoredKey(std::string_view bytes) { return Key(DecodeFeedRecord(bytes)); }
bool RecordKind<FeedRecord>::Encode(const FeedRecord& record, std::string& bytes) {
  FeedRecord stored = record;
  // Passwords are protected on a copy; a failure stops before any bytes are written.
  if (!ProtectFeedPasswords(stored)) return false;
  bytes = EncodeFeedRecord(stored);
  return true;
}

std::string RecordKind<UserRecord>::Path() { return UsersFilePath(); }
size_t RecordKind<UserRecord>::Size() { return kUserRecordSize; }
std::optional<std::string> RecordKind<UserRecord>::Request(const UserRecord& record) {
  return UserRequestFields("EDIT", record);
}
// A stored user record is keyed by its RecordName.
std::string RecordKind<UserRecord>::StoredKey(std::string_view bytes) { return RecordName(bytes); }
bool RecordKind<UserRecord>::Encode(const UserRecord& record, std::string& bytes) {
  UserRecord stored = record;
  // The stored password is derived from the entered one; on failure bytes is left unchanged.
  if (!StoredSecretOf(record.password, record.secretUnreadable, stored.password)) return false;
  bytes = EncodeUserRecord(stored);
  return true;
}

template <class R>
void RecordListModel<R>::Load(std::vector<R> records) {
  items_.clear();
  removals_.clear();
  for (R& r : records) {
    // Loaded records start unmarked and keep the key they were loaded under, so later renames and
    // removals can find the stored record.
    r.flags &= ~RecordKind<R>::kMark;
    Item item{std::move(r), false, {}};
    item.loadedKey = RecordKind<R>::Key(item.record);
    items_.push_back(std::move(item));
  }
}

template <class R>
size_t RecordListModel<R>::Append(R record) {
  // New records are marked for saving and carry no loaded key, so removing one queues no deletion.
  record.flags |= RecordKind<R>::kMark;
  items_.push_back(Item{std::move(record), true, {}});
  return items_.size() - 1;
}

template <class R>
void RecordListModel<R>::Remove(size_t index) {
  if (index >= items_.size()) return;
  if (!items_[index].isNew) removals_.push_back(items_[index].loadedKey);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

template <class R>
void RecordListModel<R>::Stored(Item& item) {
  item.record.flags &= ~RecordKind<R>::kMark;
  item.loadedKey = RecordKind<R>::Key(item.record);
  item.isNew = false;
}

template <class R>
SaveOutcome RecordListModel<R>::SaveRemote(const Sender& send) {
  const std::string prefix = std::string("PUTSTREAM ") + RecordKind<R>::kWord + " ";
  auto sendDelete = [&](const std::string& key) -> SaveOutcome {
    // The name is the part of the key before '|', or the whole key when it has none.
    const std::string name = key.substr(0, key.find('|'));
    if (!IsFieldSafe(name)) return SaveOutcome::kUnsafe;
    switch (send(prefix + "DELETE|" + key, name)) {
      case StoreResult::kStored: return SaveOutcome::kSaved;
      case StoreResult::kRefused: return SaveOutcome::kRefused;
      case StoreResult::kLost: return SaveOutcome::kLost;
    }
    return SaveOutcome::kLost;
  };
  // Each removal leaves the queue only once stored, so a refused or lost one is sent again on the
  // next save.
  while (!removals_.empty()) {
    const SaveOutcome o = sendDelete(removals_.front());
    if (o != SaveOutcome::kSaved) return o;
    removals_.erase(removals_.begin());
  }
  for (Item& item : items_) {
    if (!item.Marked()) continue;
    R plain = item.record;
    plain.flags &= ~RecordKind<R>::kMark;
    auto fields = RecordKind<R>::Request(plain);
    // A record whose fields cannot form a request stops the whole save as unsafe.
    if (!fields) return SaveOutcome::kUnsafe;
    // A rename (or a new kind): the record of the old key goes first, unless another record now
    // has that key.
    const std::string key = RecordKind<R>::Key(item.record);
    if (!item.isNew && !EqualsNoCase(item.loadedKey, key)) {
      // If another record now has the old key, deleting it would remove that record, so only the
      // new fields are sent.
      const bool taken = std::any_of(items_.begin(), items_.end(), [&](const Item& other) {
        return &other != &item && EqualsNoCase(RecordKind<R>::Key(other.record), item.loadedKey);
      });
      if (!taken) {
        const SaveOutcome o = sendDelete(item.loadedKey);
        if (o != SaveOutcome::kSaved) return o;
        item.loadedKey = key;
      }
    }
    // Records stored before a refusal or loss have already lost their mark, so a retry sends only
    // the rest.
    switch (send(prefix + *fields, item.record.name)) {
      case StoreResult::kStored: Stored(item); break;
      case StoreResult::kRefused: return SaveOutcome::kRefused;
      case StoreResult::kLost: return SaveOutcome::kLost;
    }
  }
  return SaveOutcome::kSaved;
}

template <class R>
SaveOutcome RecordListModel<R>::SaveLocal(std::string* failedName) {
  // Every stored form first: a password that cannot be protected leaves the file untouched.
  std::vector<std::pair<Item*, std::string>> changed;
  for (Item& item : items_) {
    if (!item.Marked()) continue;
    R plain = item.record;
    plain.flags &= ~RecordKind<R>::kMark;
    std::string bytes;
    if (!RecordKind<R>::Encode(plain, bytes)) {
      if (failedName) *failedName = item.record.name;
      return SaveOutcome::kProtectFailed;
    }
    changed.emplace_back(&item, std::move(bytes));
  }
  // The file's records arrive as fixed-size byte strings: removals are erased first, then each
  // changed record replaces the one under its key or is appended.
  const bool ok = UpdateRecords(RecordKind<R>::Path(), RecordKind<R>::Size(), [&](std::vector<std::string>& records) {
    auto keyOf = [](const std::string& r) { return RecordKind<R>::StoredKey(r); };
    for (const std::string& key : removals_)
      std::erase_if(records, [&](const std::string& r) { return EqualsNoCase(keyOf(r), key); });
    for (auto& [item, bytes] : changed) {
      // An edited record is found by its loaded key, so a rename overwrites the old entry rather
      // than adding one.
      const std::string key = item->isNew ? RecordKind<R>::Key(item->record) : item->loadedKey;
      auto at = std::find_if(records.begin(), records.end(),
                             [&](const std::string& r) { return EqualsNoCase(keyOf(r), key); });
      if (at != records.end()) *at = bytes;
      else records.push_back(bytes);
    }
    // Sorted kinds are reordered by name without case; equal names keep their order.
    if (RecordKind<R>::kSorted) {
      std::stable_sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        return CompareNoCase(RecordName(a), RecordName(b)) < 0;
      });
    }
    return true;
  });
  // If the file could not be updated, marks and queued removals stay for another attempt.
  if (!ok) return SaveOutcome::kLocalFailed;
  for (auto& entry : changed) Stored(*entry.first);
  removals_.clear();
  return SaveOutcome::kSaved;
}

void SortUsers(std::vector<ListedRecord<UserRecord>>& items) {
  // Stable, so users whose names differ only in case keep their relative order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return CompareNoCase(a.record.name, b.record.name) < 0;
  });
}

// The members are defined only in this file, so these two record types are the ones other files
// can use.
template class RecordListModel<FeedRecord>;
template class RecordListModel<UserRecord>;

}  // namespace bvk::applet
