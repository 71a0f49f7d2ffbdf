#pragma once
// The overview: the field list of XOVER ("overview.fmt" in ConfigPath, or the built-in list)
// and header values in the one-line form of overview and XHDR lines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

constexpr const char* kBuiltInOverviewFormat =
    "Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\nBytes:\r\nLines:\r\nXref:full";
constexpr size_t kOverviewFormatLimit = 1024;

struct OverviewField {
  std::string name;
  bool full = false;  // the value goes out as "name: value"
};

// One field per line; leading blanks and empty lines skipped; "name[:[full]]".
std::vector<OverviewField> ParseOverviewFormat(std::string_view text);
// The fields of overview.fmt (its first 1024 bytes), or the built-in list without the file.
std::vector<OverviewField> LoadOverviewFormat();
std::string OverviewFormatPath();

// The value of the first field "name:" of a header text (lines ending in CR LF or LF), blanks
// after the colon skipped, continuation lines unfolded, TAB, CR and LF turned into blanks.
std::optional<std::string> OverviewHeaderValue(std::string_view header, std::string_view name);

// The header text of an article file (plain or scrambled) up to its first empty line.
bool ReadArticleHeaderText(const std::string& path, std::string& header);

}  // namespace bvk
