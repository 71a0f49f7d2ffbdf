#pragma once
// The group catalogs' records held in memory, so that looking a group up (GROUP, LISTGROUP, the
// article commands) costs neither a lock nor a read of the file, and mostly not a stat.
//
// Entries are held within the catalogs' share of CacheMemory (common/cachebudget), each counting
// its real bytes (common/budgetlru).
//
// An entry holds one state of a catalog file, named by its device, inode, size and modification
// time, and is used only while the file is in that state. Every writer of catalog records in
// place (common/catalog) moves the file's modification time on by at least a nanosecond, so each
// such write is a new state even within one tick of the file-system clock, and hands the record
// it wrote to the cache, which then goes on without reading the file. A replaced file is a new
// inode. (A writer that changed a catalog in place without the stamp, within the tick of the
// state before it, would go unseen until the next change.)
//
// The stat is spared while this process let go of no exclusive lock of the catalog (the write
// generation of common/pathlock, the rule of common/checkstamp) and the file was found unchanged
// less than a second ago: a write of another process (bvkgroup, brebuild, the tools) is seen
// within a second. Only the service turns this on (SetCatalogOutsideCheck).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/catalog.h"
#include "platform/fs.h"

namespace bvk {

// The group's record from the catalog at `catalogPath`. False when the catalog cannot be read,
// holds no record (`catalogEmpty` set) or does not hold the group.
bool CachedCatalogRecord(const std::string& catalogPath, std::string_view group, GroupRecord& out,
                         bool* catalogEmpty = nullptr);

// The state of an open catalog before a write in place.
using CatalogFileState = FileIdentity;
CatalogFileState CatalogStateOf(int fd);
// After a write in place: stamps the file as a new state. With the record written at `index`
// (and the file's size unchanged) the cache takes the record over; without, it reads the file
// again at its next use.
// Gives the state it left the file in.
CatalogFileState CatalogWritten(int fd, const CatalogFileState& before, int64_t index = -1,
                                const uint8_t* record = nullptr);

// How long a file found unchanged is not looked at again while this process writes nothing
// (kOutsideWriteBoundNs in the service, whose writers all hold the file's lock); 0, the default
// for tools and tests, looks at the file at every lookup.
void SetCatalogOutsideCheck(int64_t ns);
// Drops every entry (tests).
void ClearCatalogCache();
// The budget in bytes (the catalogs' share of CacheMemory sets it; tests).
void SetCatalogCacheBudget(size_t bytes);
struct CatalogCacheStats {
  size_t catalogs = 0;
  size_t bytes = 0;
};
CatalogCacheStats CatalogCacheStatistics();

}  // namespace bvk
