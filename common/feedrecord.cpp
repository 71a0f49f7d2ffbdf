/*
 * Maps FeedRecord to the fixed byte layout of feeds.dat and sends every read and write through one
 * table built on first use. Layout fixes each field's offset and width, ShortLayout derives the
 * older, narrower form by shrinking only the list field, and Feeds binds the table to "feeds.dat"
 * with password recovery for each record read. Stores protect the passwords on a copy first and
 * then match records by name and kind, so the caller's record keeps its clear passwords.
 */
#include "common/feedrecord.h"

#include "common/recordfile.h"
#include "common/recordlayout.h"
#include "common/recordsecret.h"
#include "common/recordtable.h"
#include "common/textutil.h"

namespace bvk {

namespace {

// The list starts where the schedule ends (588 + 512). Both layouts share this offset because
// Narrowed shrinks the field found here.
constexpr size_t kListOffset = 1100;

const RecordLayout<FeedRecord>& Layout() {
  using F = FeedRecord;
  // The offsets follow one another: the list ends at 9100, then articleLimit and flags take 4
  // bytes each, making 9108 = kFeedRecordSize.
  static const RecordLayout<F> layout(kFeedRecordSize, {
                                                           {&F::name, 0, 128},
                                                           {&F::port, 128, 4},
                                                           {&F::description, 132, 128},
                                                           {&F::login, 260, 50},
                                                           {&F::password, 310, 50},
                                                           {&F::dialEntry, 360, 128},
                                                           {&F::dialUser, 488, 50},
                                                           {&F::dialPassword, 538, 50},
                                                           {&F::schedule, 588, 512},
                                                           {&F::list, kListOffset, 8000},
                                                           {&F::articleLimit, 9100, 4},
                                                           {&F::flags, 9104, 4},
                                                       });
  return layout;
}

// The older form (the installer's): the list 1024 wide.
const RecordLayout<FeedRecord>& ShortLayout() {
  // With the list only 1024 wide, the two ints follow at 2124, giving 2132 = kShortFeedRecordSize.
  static const RecordLayout<FeedRecord> layout = Layout().Narrowed(kListOffset, 1024);
  return layout;
}

void RecoverPasswords(FeedRecord& record) { RecoverFeedPasswords(record); }

const RecordTable<FeedRecord>& Feeds() {
  static const RecordTable<FeedRecord> table("feeds.dat", Layout(), RecoverPasswords);
  return table;
}

}  // namespace

std::string EncodeFeedRecord(const FeedRecord& record) { return Layout().EncodeText(record); }
std::string EncodeShortFeedRecord(const FeedRecord& record) { return ShortLayout().EncodeText(record); }
FeedRecord DecodeFeedRecord(std::string_view bytes) { return Layout().Decode(bytes); }
FeedRecord DecodeShortFeedRecord(std::string_view bytes) { return ShortLayout().Decode(bytes); }

bool ProtectFeedPasswords(FeedRecord& record) {
  // Both calls get the record's unreadable mark, so a field already holding the stored form keeps
  // it.
  const bool keep = record.secretUnreadable;
  return StoredSecretOf(record.password, keep, record.password) &&
         StoredSecretOf(record.dialPassword, keep, record.dialPassword);
}

bool RecoverFeedPasswords(FeedRecord& record) {
  bool ok = RecoverStoredSecret(record.password, record.password);
  // The dial password is recovered even when the first password fails; putting ok after the call
  // stops && from skipping it.
  ok = RecoverStoredSecret(record.dialPassword, record.dialPassword) && ok;
  record.secretUnreadable = !ok;
  return ok;
}

std::string FeedsFilePath() { return Feeds().Path(); }

bool LoadFeedRecords(std::vector<FeedRecord>& records) { return Feeds().Load(records); }
bool FindFeedRecord(std::string_view name, FeedRecord& out) { return Feeds().Find(name, out); }
bool FindFeedRecord(int64_t number, FeedRecord& out) { return Feeds().Find(number, out); }

bool StoreFeedRecord(std::string_view action, const FeedRecord& record) {
  FeedRecord stored = record;
  // A password that cannot be protected ends the store before the file is touched.
  if (!ProtectFeedPasswords(stored)) return false;
  const uint32_t kind = record.flags & feedflags::kKinds;
  auto same = [&](const FeedRecord& other) {
    // A record with no kind bits matches every kind of that name.
    return EqualsNoCase(other.name, record.name) && (kind == 0 || (other.flags & feedflags::kKinds) == kind);
  };
  switch (ParseStoreAction(action)) {
    case StoreAction::kDelete:
      return Feeds().RemoveAll(same);
    case StoreAction::kAddOrEdit:
      // The first match gets the protected copy; the third argument is the record used when
      // nothing matches.
      return Feeds().ChangeFirst(same, [&](FeedRecord& old) { old = stored; }, stored);
    default:
      return false;
  }
}

}  // namespace bvk
