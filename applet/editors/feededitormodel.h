#pragma once
// The feed editors' forms apart from their views: what the controls of the pull/push, client and
// import editors show for a record, and the record that the controls make. A store changes only
// what its editor shows (its table's bits, its kind bit and its fields) and keeps the rest. A
// list that does not fit its field is refused, never cut.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applet/editors/flagtable.h"
#include "applet/editors/stamptext.h"
#include "common/feedrecord.h"
#include "platform/time.h"

namespace bvk::editors {

constexpr const char* kAllGroups = "<All Groups>";
constexpr const char* kDefaultImportTask = "0000001271";
constexpr size_t kScheduleWidth = 512;
constexpr size_t kListWidth = 8000;
constexpr int kDefaultPort = 119;
constexpr int kDefaultArticleLimit = 150;

// A group pattern of a feed or an access list entry; excluded (denied) ones carry "!" stored.
struct PatternEntry {
  std::string text;  // shown without "!"
  bool excluded = false;
  bool operator==(const PatternEntry&) const = default;
};
// The entries of a ";"-list; an empty list shows the one included entry "<All Groups>".
std::vector<PatternEntry> SplitPatternList(std::string_view list);
// Entries beginning with "<" are left out; nullopt when the list would not fit `width` - 1.
std::optional<std::string> BuildPatternList(const std::vector<PatternEntry>& entries, size_t width);
// Items joined with ";"; nullopt when the list would not fit `width` - 1 bytes.
std::optional<std::string> JoinList(const std::vector<std::string>& items, size_t width);
// The non-empty ";"-separated items.
std::vector<std::string> SplitList(std::string_view list);

// The two stamps of a feed (group list, articles) as the caller holds them.
struct FeedStamps {
  DosDateTime groups;
  DosDateTime articles;
  bool operator==(const FeedStamps& o) const {
    return groups.date == o.groups.date && groups.time == o.groups.time &&
           articles.date == o.articles.date && articles.time == o.articles.time;
  }
};

// ---- pull and push feeds ----

struct FeedForm {
  bool push = false;
  std::string name, port, description, login, password, dialEntry, dialUser, dialPassword;
  std::string articleLimit;
  CheckStates checks;                 // kFeedFlagTable
  std::vector<std::string> tasks;     // timer strings, in order
  std::vector<PatternEntry> patterns;
  bool groupsSince = false;           // 465 rather than 460
  bool articlesSince = true;          // 485 rather than 480
  StampText groupStamp, articleStamp;
  bool passwordsUnreadable = false;   // shown empty; left empty, the stored ones stay
};

// `serviceFlags`: the service's Flags, whose 0x100 and 0x200 are the create options of a new feed.
FeedForm LoadFeedForm(const FeedRecord& record, const FeedStamps& stamps, uint32_t serviceFlags,
                      const std::tm& now);
// Whether the stamp texts are valid, whichever radio is chosen.
bool StampTextsValid(const FeedForm& form);
bool FeedFormAcceptable(const FeedForm& form);

enum class StoreError { kNone, kInvalid, kScheduleTooLong, kListTooLong };
// Writes the form into the record and the stamps; on an error both stay as they were.
StoreError StoreFeedForm(const FeedForm& form, FeedRecord& record, FeedStamps& stamps);

// ---- client entries ----

struct ClientForm {
  std::string name, description;
  CheckStates checks;  // kClientFlagTable
  std::vector<std::string> permitted;  // names of the list field that name a user or group
};
ClientForm LoadClientForm(const FeedRecord& record, uint32_t serviceFlags,
                          const std::vector<std::string>& knownNames);
StoreError StoreClientForm(const ClientForm& form, FeedRecord& record);

// ---- import feeds ----

struct ImportForm {
  std::string name, description, directory, mask;
  CheckStates checks;  // kImportFlagTable
  std::vector<std::string> tasks;
};
ImportForm LoadImportForm(const FeedRecord& record, uint32_t serviceFlags);
bool ImportFormAcceptable(const ImportForm& form);
StoreError StoreImportForm(const ImportForm& form, FeedRecord& record);

// True when the name was changed in a way that is a rename (compared ignoring case).
bool IsRename(std::string_view before, std::string_view after);

}  // namespace bvk::editors
