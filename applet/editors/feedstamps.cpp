/*
 * Reads and writes a feed's group stamp (index 0) and article stamp (index 1). With a null session
 * it works locally through QueryStamp and StoreStamp; otherwise it uses GETSTREAM or PUTSTREAM
 * STAMP over an open session.
 */
#include "applet/editors/feedstamps.h"

#include "admindlg/adminchannel.h"
#include "common/adminrecords.h"
#include "common/stamprecord.h"

namespace bvk::editors {

namespace {

bool LoadOne(std::string_view name, uint32_t kind, int which, DosDateTime& out, admin::AdminChannel* session) {
  // Zeroed first so that a failed read leaves no partial stamp.
  out = {};
  if (!session) return QueryStamp(name, kind, which, out);
  auto fields = StampQueryFields({std::string(name), kind, which, 0, 0});
  if (!fields || !session->IsOpen()) return false;
  auto reply = session->Exchange("GETSTREAM STAMP " + *fields, admin::ReplyKind::kLine);
  if (!reply) return false;
  ParseStampAnswer(*reply, out.date, out.time);
  return true;
}

bool StoreOne(std::string_view name, uint32_t kind, int which, DosDateTime stamp, admin::AdminChannel* session) {
  if (!session) return StoreStamp(name, kind, which, stamp.date, stamp.time);
  auto fields = StampStoreFields({std::string(name), kind, which, stamp.date, stamp.time});
  if (!fields || !session->IsOpen()) return false;
  auto reply = session->Exchange("PUTSTREAM STAMP " + *fields, admin::ReplyKind::kPiece);
  // A write counts only when the reply starts with the code 200.
  return reply && reply->starts_with("200");
}

bool Same(DosDateTime a, DosDateTime b) { return a.date == b.date && a.time == b.time; }

}  // namespace

bool LoadFeedStamps(std::string_view feedName, uint32_t kind, FeedStamps& stamps, admin::AdminChannel* session) {
  stamps = {};
  // A new feed has no stamps yet, so this is zero stamps and success.
  if (feedName.empty()) return true;
  const bool groups = LoadOne(feedName, kind, 0, stamps.groups, session);
  // The article stamp is read only after the group stamp succeeded; either failure zeroes both
  // stamps.
  const bool articles = groups && LoadOne(feedName, kind, 1, stamps.articles, session);
  if (!articles) stamps = {};
  return articles;
}

bool StoreChangedStamps(std::string_view feedName, uint32_t kind, const FeedStamps& before, const FeedStamps& after,
                        bool all, admin::AdminChannel* session) {
  bool ok = true;
  if (all || !Same(before.groups, after.groups)) ok = StoreOne(feedName, kind, 0, after.groups, session);
  // Writing stops at the first failure, so a failed group write leaves the article stamp
  // unwritten.
  if (ok && (all || !Same(before.articles, after.articles))) ok = StoreOne(feedName, kind, 1, after.articles, session);
  return ok;
}

}  // namespace bvk::editors
