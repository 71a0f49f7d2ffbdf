#pragma once
// Client parsers of the list replies of the administration channel (dial-up entries, drives,
// Windows NT groups, the directory listing). Kept minimal here until the shared record codec
// of the channel serves the tools too; they are to be replaced by it then.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk::admin {

// The non-empty "|"-separated items of a list reply, line end removed (runs of "|" skipped).
std::vector<std::string> SplitListItems(std::string_view reply);

// The dial-up list as the connect dialog's caller wants it: every "|", CR and LF at the end
// removed, every other "|" made ";" ("Office|Home|\r\n" gives "Office;Home").
std::string RasEntryText(std::string_view reply);

struct DriveItem {
  char letter = 0;
  int type = 0;  // 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
};
// "/3|" gives the one drive "/" of type 3.
std::vector<DriveItem> ParseDriveList(std::string_view reply);

constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrHasSubdirectories = 0x1000;

struct DirEntryRecord {
  uint32_t size = 0;
  uint32_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  std::string name;  // at most 255 bytes
};
// One listing line "name|attributes|size|time|date"; clears the record first.
void ParseDirEntry(std::string_view line, DirEntryRecord& entry);

// The lines of a listing reply before the line that is exactly "."; empty lines are skipped.
std::vector<std::string> ListingLines(std::string_view reply);

}  // namespace bvk::admin
