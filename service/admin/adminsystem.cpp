// Queries of the service host (dial-up entries, Unix groups) and the support message through
// the administration channel.
#include <vector>

#include "common/adminrecords.h"
#include "common/supportreport.h"
#include "platform/accounts.h"
#include "platform/dialup.h"
#include "service/admin/adminparts.h"

namespace bvk {

namespace {
constexpr size_t kListedGroups = 255;
}  // namespace

Answer GetDialupEntries(Session&, std::string_view) {
  std::vector<std::string> entries;
  if (!ListDialupEntries(entries)) entries.clear();
  return Answer::Unlogged(FormatRecordList(entries));
}

// "name  (comment)|" per group, without a line end; the group chooser takes every non-empty
// item, so nothing to list is a lone "|".
Answer GetAccountGroups(Session&, std::string_view) {
  std::vector<std::string> items;
  for (const std::string& group : ListAccountGroups()) {
    if (items.size() == kListedGroups) break;
    std::string item = group + "  ()";
    if (IsFieldSafe(item)) items.push_back(std::move(item));
  }
  return Answer::Unlogged(FormatRecordList(items, false));
}

Answer PutSupport(Session&, std::string_view fields) {
  HandleSupportCommand(fields);
  return Answer::Unlogged(kDoneReply);
}

}  // namespace bvk
