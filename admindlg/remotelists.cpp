#include "admindlg/remotelists.h"

#include <cstdlib>

namespace bvk::admin {

namespace {

std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The channel's number rule: an optional sign and decimal digits; anything else reads 0.
long Number(std::string_view text) {
  return std::strtol(std::string(text).c_str(), nullptr, 10);
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitListItems(std::string_view reply) {
  std::vector<std::string> items;
  reply = WithoutLineEnd(reply);
  size_t start = 0;
  while (start <= reply.size()) {
    size_t bar = reply.find('|', start);
    if (bar == std::string_view::npos) bar = reply.size();
    if (bar > start) items.emplace_back(reply.substr(start, bar - start));
    start = bar + 1;
  }
  return items;
}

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
  for (const std::string& item : SplitListItems(reply)) {
    drives.push_back({item[0], static_cast<int>(Number(std::string_view(item).substr(1)))});
  }
  return drives;
}

void ParseDirEntry(std::string_view line, DirEntryRecord& entry) {
  entry = DirEntryRecord{};
  line = WithoutLineEnd(line);
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size() && fields.size() < 5) {
    std::string_view rest = SkipBlanks(line.substr(start));
    start = line.size() - rest.size();
    size_t bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    start += bar + 1;
  }
  if (fields.size() > 0) entry.name = std::string(fields[0].substr(0, 255));
  if (fields.size() > 1) entry.attributes = static_cast<uint32_t>(Number(fields[1]));
  if (fields.size() > 2) entry.size = static_cast<uint32_t>(Number(fields[2]));
  if (fields.size() > 3) entry.time = static_cast<uint16_t>(Number(fields[3]));
  if (fields.size() > 4) entry.date = static_cast<uint16_t>(Number(fields[4]));
}

std::vector<std::string> ListingLines(std::string_view reply) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find("\r\n", start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line == ".") break;
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace bvk::admin
