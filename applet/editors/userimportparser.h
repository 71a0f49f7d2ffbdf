#pragma once
// The user import file: one user a line (LF or CR LF), the fields split by a separator and
// optionally wrapped in a delimiter character. A line longer than 1024 bytes is skipped whole;
// fields are cut to their record widths at UTF-8 boundaries.
#include <string>
#include <string_view>
#include <vector>

#include "common/userrecord.h"

namespace bvk::editors {

constexpr size_t kMaxImportLine = 1024;

struct ImportOptions {
  bool descriptionSecond = false;  // "Name, Description, Password"
  char separator = '\t';
  char delimiter = 0;              // 0: none
};

struct ImportedUser {
  std::string name, password, description;
};

std::vector<ImportedUser> ParseUserImport(std::string_view text, const ImportOptions& options);

// Whether a new or changed user or group name may be stored: not empty, and no ";", ",", blank,
// "|" or control character (the lists that hold names split there).
bool IsValidUserName(std::string_view name);

// Appends the imported users as plain accounts; skips empty and invalid names and names that
// the list holds already (ignoring case), those added in this run included. Returns the count.
int AppendImportedUsers(std::vector<UserRecord>& users, const std::vector<ImportedUser>& imported);

}  // namespace bvk::editors
