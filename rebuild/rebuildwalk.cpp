/*
 * Walks the news tree depth first. RebuildGroupTree recurses into each group-named subdirectory
 * before handling its own group, so subgroups are done before their parent. RebuildGroup does the
 * per-file work: it builds the new group list in memory, feeds index entries to the shared chunk
 * writer, and writes the list and catalog record once at the end. The totals, the chunk writer and
 * the unwritten names are kept across every group of one walk and read afterwards through the
 * accessors.
 */
#include "rebuild/rebuildwalk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/catalog.h"
#include "common/clampedcount.h"
#include "common/groupname.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articledb.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/overviewfile.h"
#include "service/store/expiry.h"

namespace bvk {

namespace {

// A directory name that can be one component of a group's path (lower case on disk).
bool IsGroupComponent(std::string_view name) {
  // A name with a dot could pose as several components. An upper-case name cannot be a group's
  // directory, since those are lower case.
  return name.find('.') == std::string_view::npos && IsValidGroupName(name) &&
         ToLowerAscii(name) == name;
}

}  // namespace

RebuildWalk::RebuildWalk(const RebuildOptions& options, int64_t now, RebuildProgress& progress)
    : options_(options), now_(now), progress_(progress) {}

int RebuildWalk::RebuildGroupTree(std::string_view group) {
  // The empty name stands for NewsPath itself. When the path comes out empty, nothing below it is
  // walked.
  const std::string dir = group.empty() ? Settings()->NewsPath : GroupDirectoryPath(group);
  if (dir.empty()) return 1;
  for (const DirEntry& e : ListDirectory(dir)) {
    if (!e.isDirectory || !IsGroupComponent(e.name)) continue;
    const std::string sub = group.empty() ? e.name : std::string(group) + "." + e.name;
    // The joined name is checked again, because valid components need not make a valid full name.
    if (!IsValidGroupName(sub)) continue;
    RebuildGroupTree(sub);
    // Only subdirectories are counted, so NewsPath itself never counts as a directory.
    ++totals_.directories;
  }
  // The root is no group. Without -i, -c, -e or -s the tree is still walked, but no group is
  // opened.
  if (group.empty() || !options_.Walks()) return 1;
  RebuildGroup(std::string(group), dir);
  return 1;
}

void RebuildWalk::RebuildGroup(const std::string& group, const std::string& dir) {
  ++totals_.groups;
  GroupRecord record;
  const bool inCatalog = FindGroup(group, record, false);
  if (!inCatalog) record = GroupRecord{};
  // The stored record is kept so ExpiryCutoff sees the group's own settings. Its counts are zeroed
  // because the loop below recounts them from the files.
  record.low = record.high = record.count = record.bytes = 0;
  const auto settings = Settings();
  const int64_t cutoff = ExpiryCutoff(now_, now_, settings->ExpirationTime, record);

  std::string list;  // the new group.dat
  // An id is one article of the group: a second file of it (a store cut off and repeated) is
  // removed, the first one in number order stays.
  std::set<std::string> listedIds;
  std::vector<DirEntry> files = ListDirectory(dir, "*.in");
  SortArticleFiles(files);
  for (const DirEntry& e : files) {
    if (e.isDirectory) continue;
    const std::string path = JoinPath(dir, e.name);
    const int32_t number = ArticleNumberOfFile(e.name);
    const int64_t age = LocalSecondsSince1980(static_cast<std::time_t>(e.modified));
    // Expiry is judged by the file's last-write time, in the same local seconds since 1980 as the
    // cutoff. A file whose unlink fails stays on disk, is still counted as seen, and is not
    // listed.
    if (options_.expire && age < cutoff) {
      if (::unlink(path.c_str()) == 0) ++totals_.filesDeleted;
    } else if (options_.Rewrites()) {
      HeaderRecord header;
      const bool parsed = ParseArticleHeader(path, header);
      // Ids are compared lower-cased, so "A@x" and "a@x" are one article. A header without an id
      // is never taken as a repeat.
      if (parsed && !header.MessageId.empty() &&
          !listedIds.insert(ToLowerAscii(header.MessageId)).second) {
        if (::unlink(path.c_str()) == 0) ++totals_.filesDeleted;
      } else if (parsed) {
        if (options_.index) {
          IndexRecord entry;
          // When IndexFind finds no entry (a negative result), the record starts empty. Otherwise
          // the found entry keeps its other fields and only id, group and file are set anew.
          if (IndexFind(header.MessageId, "index.dat", entry, -1) < 0) entry = IndexRecord{};
          entry.messageId = header.MessageId;
          entry.group = group;
          entry.fileName = e.name;
          // Only the chunk insert is timed. That time feeds insertMs and the verbose ASpd average.
          const auto start = std::chrono::steady_clock::now();
          chunks_.Add(entry);
          totals_.insertMs += std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start).count();
        }
        ArticleRecord article;
        article.number = number;
        article.messageId = header.MessageId;
        article.fileName = e.name;
        article.body = header.BodyLength;
        const DosDateTime when = ToDosDateTime(LocalTime(static_cast<std::time_t>(e.modified)));
        article.date = when.date;
        article.time = when.time;
        // The first listed article sets low and high, and later ones widen them. lastNumber comes
        // from the catalog and never drops: a stored 40 stays when the files reach only 12.
        record.low = record.count == 0 ? number : std::min(record.low, number);
        record.high = record.count == 0 ? number : std::max(record.high, number);
        record.lastNumber = std::max(record.lastNumber, record.high);
        ++record.count;
        AddClamped(record.bytes, static_cast<int64_t>(e.size));
        const std::vector<uint8_t> encoded = EncodeArticleRecord(article);
        list.append(encoded.begin(), encoded.end());
      }
    }
    ++totals_.filesSeen;
    totals_.articleBytes += static_cast<int64_t>(e.size);
    totals_.groupIndexBytes += kArticleRecordBytes;
    char line[400];
    if (progress_.Verbose()) {
      // filesSeen was raised just above, so this division never divides by zero.
      const int64_t speed = totals_.insertMs / totals_.filesSeen;
      std::snprintf(line, sizeof line,
                    "GArt: %" PRId64 ", AArt: %d, GGrp: %" PRId64 ", GDir: %" PRId64
                    ", ASpd: %" PRId64 " -> %s",
                    totals_.filesSeen, number, totals_.groups, totals_.directories, speed,
                    group.c_str());
    }
    // Every file counts as one progress item, whether it was listed, deleted or passed over.
    progress_.Item(progress_.Verbose() ? line : "");
  }

  if (options_.Rewrites()) {
    const std::string dat = GroupDatPath(group);
    PathLock lock(dat);
    // With no article left, the old group.dat is removed, and a file already absent counts as
    // written. The path lock stays held through the overview build as well.
    const bool written = record.count > 0 ? WriteGroupList(dat, list)
                                          : ::unlink(dat.c_str()) == 0 || errno == ENOENT;
    if (!written) unwritten_.push_back(group);
    BuildOverviewFiles(group);
  }
  // A group that is neither in the catalog nor has articles gets no record, so an empty stray
  // directory adds no catalog entry.
  if (options_.catalogs && (inCatalog || record.count > 0)) {
    const DosDateTime now = ToDosDateTime(LocalTime(Now()));
    record.lastDate = now.date;
    record.lastTime = now.time;
    // Stored figures only rise; a recount below them keeps the old values.
    record.storedCount = std::max(record.storedCount, record.count);
    record.storedBytes = std::max(record.storedBytes, record.bytes);
    record.flags |= groupflags::kNewsgroup;
    // The directory's name is lower case; a stored record keeps the case of its name.
    if (!inCatalog) record.name = group;
    // Comparing with the last name pushed keeps a group listed once when both its group.dat and
    // its catalog record failed.
    if (WriteCatalogGroup(group, record, false) == CatalogWrite::kFailed &&
        (unwritten_.empty() || unwritten_.back() != group)) {
      unwritten_.push_back(group);
    }
  }
}

}  // namespace bvk
