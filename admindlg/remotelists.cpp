/*
 * Turns raw list replies of the administration channel into the forms the dialogs use: trimmed
 * text, drive records and listing lines, leaving record splitting to ParseRecordList.
 */
#include "admindlg/remotelists.h"

#include <cstdlib>

#include "common/adminrecords.h"

namespace bvk::admin {

namespace {

// The channel's number rule: an optional sign and decimal digits; anything else reads 0.
long Number(std::string_view text) {
  // strtol needs a terminated string, hence the copy; it stops at the first character that is not
  // a digit.
  return std::strtol(std::string(text).c_str(), nullptr, 10);
}

}  // namespace

std::string RasEntryText(std::string_view reply) {
  while (!reply.empty() && (reply.back() == '|' || reply.back() == '\r' || reply.back() == '\n'))
    reply.remove_suffix(1);
  std::string text(reply);
  for (char& c : text) {
    if (c == '|') c = ';';
  }
  return text;
}

std::vector<DriveItem> ParseDriveList(std::string_view reply) {
  std::vector<DriveItem> drives;
  for (const std::string& item : ParseRecordList(reply)) {
    // The first character is the letter and the rest is the number, so "C3" gives 'C' and 3.
    drives.push_back({item[0], static_cast<int>(Number(std::string_view(item).substr(1)))});
  }
  return drives;
}

std::vector<std::string> ListingLines(std::string_view reply) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find("\r\n", start);
    // A last piece without CR LF is still taken: "a\r\n\r\nb" gives "a" and "b", and "a\r\n.\r\nb"
    // gives only "a".
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line == ".") break;
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace bvk::admin
