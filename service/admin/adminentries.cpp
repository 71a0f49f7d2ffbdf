// Users, feeds and client entries, and the feed stamps, through the administration channel.
#include <limits>
#include <vector>

#include "common/adminrecords.h"
#include "common/feedrecord.h"
#include "common/stamprecord.h"
#include "common/textutil.h"
#include "common/userrecord.h"
#include "service/admin/adminparts.h"

namespace bvk {

namespace {

constexpr size_t kNameWidth = 128;

Answer Stored(bool ok) { return Answer::Unlogged(ok ? kStoreOkReply : kStoreFailedReply); }

bool IsAddOrEdit(std::string_view action) { return EqualsNoCase(action, "ADD") || EqualsNoCase(action, "EDIT"); }

// A record's name is its key: a name that its field would cut could change another record.
bool IsStorableName(std::string_view name) { return !name.empty() && name.size() < kNameWidth; }

// "name" or "#number"; a number below 0 or past the end finds nothing.
template <class R>
R FindByNameOrNumber(std::string_view fields, bool (*byName)(std::string_view, R&), bool (*byNumber)(int64_t, R&)) {
  R record;
  auto parsed = SplitRecordLine(fields);
  std::string_view key = parsed.empty() ? std::string_view() : parsed[0];
  if (!key.empty() && key[0] == '#') {
    auto number = RecordNumber(key.substr(1), 0, std::numeric_limits<int64_t>::max());
    if (number) byNumber(*number, record);
  } else if (!key.empty()) {
    byName(RecordText(key, kNameWidth), record);
  }
  return record;
}

// The fields of a store after its action word. Empty fields past the record's last are dropped.
// A field with text there is kept, and the request is refused for it: nothing is escaped, so it
// is what a "|" inside a text field leaves, and every field behind that "|" would be stored one
// place off (a flags field shifted into the list).
struct StoreRequest {
  std::string action;
  std::vector<std::string_view> fields;
};

StoreRequest SplitStore(std::string_view text, size_t recordFields) {
  StoreRequest r;
  r.fields = SplitRecordLine(text);
  if (!r.fields.empty()) {
    r.action = std::string(r.fields.front());
    r.fields.erase(r.fields.begin());
  }
  while (r.fields.size() > recordFields && r.fields.back().empty()) r.fields.pop_back();
  return r;
}

// What a FEED DELETE names, in one of its three forms: "name" (the name's feeds of every kind),
// "name|flags" (those of the kind in the flags: one peer may have a pull and a push feed), or the
// whole record as the tools send it (those of the record's kind). A line of 3 to 11 fields is a
// cut record, whose missing flags would widen the delete to every kind: refused.
bool ParseFeedDeleteKey(const std::vector<std::string_view>& fields, FeedRecord& key) {
  key = FeedRecord{};
  if (fields.empty() || !IsStorableName(fields[0])) return false;
  uint32_t flags = 0;
  if (fields.size() == 1) {
    key.name = std::string(fields[0]);
    return true;
  }
  if (fields.size() == 2) {
    auto number = RecordNumber(fields[1], 0, std::numeric_limits<uint32_t>::max());
    if (!number) return false;
    flags = static_cast<uint32_t>(*number);
    key.name = std::string(fields[0]);
  } else {
    FeedRecord whole;
    if (fields.size() != kFeedLineFields || !ParseFeedFields(fields, whole)) return false;
    flags = whole.flags;
    key.name = whole.name;
  }
  key.flags = flags & feedflags::kKinds;
  return key.flags != 0;
}

bool FindUserByName(std::string_view name, UserRecord& out) { return FindUserRecord(name, out); }
bool FindUserByNumber(int64_t number, UserRecord& out) { return FindUserRecord(number, out); }
bool FindFeedByName(std::string_view name, FeedRecord& out) { return FindFeedRecord(name, out); }
bool FindFeedByNumber(int64_t number, FeedRecord& out) { return FindFeedRecord(number, out); }

}  // namespace

Answer PutUser(Session&, std::string_view text) {
  UserRecord record;
  if (StoreRequest request = SplitStore(text, 1); EqualsNoCase(request.action, "DELETE")) {
    if (request.fields.size() != 1 || !IsStorableName(request.fields[0])) return Stored(false);
    record.name = std::string(request.fields[0]);
    return Stored(StoreUserRecord("DELETE", record));
  }
  StoreRequest request = SplitStore(text, kUserLineFields);
  if (!IsAddOrEdit(request.action) || request.fields.size() != kUserLineFields) return Stored(false);
  if (!ParseUserFields(request.fields, record) || !IsStorableName(request.fields[0])) return Stored(false);
  // The line carries no access list: a replaced record keeps its own.
  return Stored(StoreUserRecord(request.action, record, AccessListSource::kKeepStored));
}

Answer GetUser(Session&, std::string_view fields) {
  return Answer::Unlogged(FormatUserLine(FindByNameOrNumber<UserRecord>(fields, FindUserByName, FindUserByNumber)));
}

Answer PutFeed(Session&, std::string_view text) {
  StoreRequest request = SplitStore(text, kFeedLineFields);
  FeedRecord record;
  if (EqualsNoCase(request.action, "DELETE")) {
    FeedRecord key;
    if (!ParseFeedDeleteKey(request.fields, key)) return Stored(false);
    return Stored(StoreFeedRecord("DELETE", key));
  }
  if (!IsAddOrEdit(request.action) || request.fields.size() != kFeedLineFields) return Stored(false);
  if (!ParseFeedFields(request.fields, record) || !IsStorableName(request.fields[0])) return Stored(false);
  return Stored(StoreFeedRecord(request.action, record));
}

Answer GetFeed(Session&, std::string_view fields) {
  return Answer::Unlogged(FormatFeedLine(FindByNameOrNumber<FeedRecord>(fields, FindFeedByName, FindFeedByNumber)));
}

Answer PutStamp(Session&, std::string_view text) {
  StampRequest request;
  if (SplitRecordLine(text).size() != 5 || !ParseStampStore(text, request) ||
      !IsStorableName(request.feedName)) {
    return Stored(false);
  }
  return Stored(StoreStamp(request.feedName, request.kind, request.which, request.date, request.time));
}

// A feed without a stamp, an unreadable stamp.dat and a query that does not parse all answer
// that there is no stamp.
Answer GetStamp(Session&, std::string_view text) {
  StampRequest request;
  DosDateTime stamp;
  if (!ParseStampQuery(text, request) || !QueryStamp(request.feedName, request.kind, request.which, stamp)) {
    stamp = DosDateTime{};
  }
  return Answer::Unlogged(FormatStampAnswer(stamp.date, stamp.time));
}

}  // namespace bvk
