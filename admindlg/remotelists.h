#pragma once
// What the tools make of some list replies of the administration channel: the dial-up list as
// one text, the drives, and the lines of a directory listing. The items of a list reply and the
// listing's directory entries are record lines, read with common/adminrecords.h
// (ParseRecordList, ParseDirEntry).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk::admin {

// The dial-up list as the connect dialog's caller wants it: every "|", CR and LF at the end
// removed, every other "|" made ";" ("Office|Home|\r\n" gives "Office;Home").
std::string RasEntryText(std::string_view reply);

struct DriveItem {
  char letter = 0;
  int type = 0;  // 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
};
// "/3|" gives the one drive "/" of type 3.
std::vector<DriveItem> ParseDriveList(std::string_view reply);

// The lines of a listing reply before the line that is exactly "."; empty lines are skipped.
std::vector<std::string> ListingLines(std::string_view reply);

}  // namespace bvk::admin
