#pragma once
// Conversion of record files written with older, shorter records (feeds.dat, users.dat, and
// the group catalogs, which the rebuild utility converts).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bvk {

// A file of that size holds old records: a multiple of the old size and not of the current one
// (a size that fits both is taken as current), and not empty.
bool IsOldRecordSize(uint64_t fileSize, size_t oldSize, size_t newSize);

// Rewrites the file record by record through the work file, which is flushed and renamed over
// it (keeping its permissions), under the file's PathLock. A record cut short by the end of the
// file is converted from the bytes there are; a record that `convert` cannot convert (none)
// leaves the file as it is. True when the file was converted; otherwise it is as it was.
bool ConvertRecordFile(const std::string& path, const std::string& work, size_t oldSize,
                       size_t newSize,
                       const std::function<std::optional<std::string>(std::string_view)>& convert);

// Rewrites feeds.dat and users.dat in the current record size when either is found in the old
// one (size a multiple of the old record size and not of the current one). The records are
// written, so their clear passwords are protected as every written record's are. A failure
// (also a password that cannot be protected) leaves the old file as it was.
void ConvertConfigFiles();

}  // namespace bvk
