/*
 * Turns the text of a user import file into users and appends the new ones to a user list.
 * ParseUserImport cuts the text into lines, drops a trailing CR and any line over kMaxImportLine,
 * and passes each line to ParseLine, which trims with Skip and splits with TakeField into at most
 * three fields. A line whose name comes out empty yields no user. AppendImportedUsers then keeps
 * only valid names that the list does not yet hold.
 */
#include "applet/editors/userimportparser.h"

#include "common/adminrecords.h"
#include "common/textutil.h"

namespace bvk::editors {

namespace {

// Blanks and the delimiter; a tab is no blank when it is the separator, so that an empty field
// between two tabs stays empty.
struct Skip {
  char separator, delimiter;
  bool operator()(char c) const {
    // A delimiter of 0 skips nothing, since `delimiter &&` guards the test; with separator ',' a
    // tab counts as a blank and is trimmed.
    return c == ' ' || (c == '\t' && separator != '\t') || (delimiter && c == delimiter);
  }
};

std::string_view TrimFront(std::string_view text, Skip skip) {
  while (!text.empty() && skip(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimBack(std::string_view text, Skip skip) {
  while (!text.empty() && skip(text.back())) text.remove_suffix(1);
  return text;
}

// The text up to the separator, and the rest behind it (npos: no separator).
std::string_view TakeField(std::string_view& rest, char separator, bool& more) {
  const size_t cut = rest.find(separator);
  more = cut != std::string_view::npos;
  std::string_view field = rest.substr(0, cut);
  // Without a separator the whole rest is the field and rest becomes empty, so a false `more`
  // stops the caller.
  rest = more ? rest.substr(cut + 1) : std::string_view();
  return field;
}

ImportedUser ParseLine(std::string_view line, const ImportOptions& o) {
  ImportedUser user;
  const Skip skip{o.separator, o.delimiter};
  std::string_view rest = TrimFront(line, skip);
  bool more = false;
  std::string_view name = TakeField(rest, o.separator, more);
  std::string_view second, third;
  if (more) {
    rest = TrimFront(rest, skip);
    second = TakeField(rest, o.separator, more);
    // The third field is everything after the second separator: with separator ',' the line
    // "ann,pw,x,y" gives the third field "x,y".
    if (more) third = TrimFront(rest, skip);
  }
  if (o.descriptionSecond) std::swap(second, third);
  user.name = RecordText(TrimBack(name, skip), 128);
  user.password = RecordText(TrimBack(second, skip), 50);
  user.description = RecordText(TrimBack(third, skip), 128);
  return user;
}

}  // namespace

std::vector<ImportedUser> ParseUserImport(std::string_view text, const ImportOptions& options) {
  std::vector<ImportedUser> users;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of exactly 1024 bytes is still parsed; a longer one is dropped, not cut.
    if (line.size() > kMaxImportLine) continue;
    ImportedUser user = ParseLine(line, options);
    if (!user.name.empty()) users.push_back(std::move(user));
  }
  return users;
}

bool IsValidUserName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Bytes are tested as unsigned, so UTF-8 bytes of 0x80 and up pass.
    if (c < 0x20 || c == 0x7f || c == ';' || c == ',' || c == ' ' || c == '|') return false;
  }
  return true;
}

int AppendImportedUsers(std::vector<UserRecord>& users, const std::vector<ImportedUser>& imported) {
  int added = 0;
  for (const ImportedUser& in : imported) {
    if (!IsValidUserName(in.name)) continue;
    bool known = false;
    // users grows inside this loop, so a name repeated in the import is added only once.
    for (const UserRecord& u : users) known = known || EqualsNoCase(u.name, in.name);
    if (known) continue;
    UserRecord record;
    record.name = in.name;
    record.password = in.password;
    record.description = in.description;
    record.flags = userflags::kChanged;
    users.push_back(std::move(record));
    ++added;
  }
  return added;
}

}  // namespace bvk::editors
