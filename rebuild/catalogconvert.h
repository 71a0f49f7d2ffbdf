#pragma once
// Catalogs of the old 432-byte record form become catalogs of 944-byte GroupRecords: the fields
// keep their offsets up to the mail address, the flags move from 428 to 940, and the new filter
// rules are empty.
#include <cstddef>
#include <string>
#include <string_view>

namespace bvk {

constexpr size_t kShortGroupRecordSize = 432;

// One old record (432 bytes) as a current one (944 bytes), field by field.
std::string ConvertShortGroupRecord(std::string_view old);

// Every "*.cat" of GroupPath is examined (a current one is left as it is). Detect only: 1 at the
// first old catalog, else 0. Otherwise each old catalog is rewritten through its work file (the
// name with its last character replaced by "$") and the number converted is returned.
int ConvertOldCatalogs(bool detectOnly);

}  // namespace bvk
