/*
 * Parses active-file lines into group records, spools the selected records per hierarchy into a
 * private work directory, and merges each hierarchy's file into its catalog. GroupListFiles
 * creates the directory on the first Add and keeps one file open at a time. When the hierarchy
 * changes it reopens in append mode, so one hierarchy's records may arrive in several stretches.
 * MergeAll closes the current file and hands each work file to MergeGroupList, which sorts,
 * deduplicates and merges it with the catalog under a path lock.
 */
#include "service/feeds/pullgroups.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/groupname.h"
#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace bvk {

namespace {

// Width passed to CutUtf8 when cutting a description.
constexpr size_t kDescriptionWidth = 127;

// Skips leading blanks, returns the next run of non-blanks and consumes the input up to its end;
// gives an empty word when only blanks remain.
std::string_view Word(std::string_view& rest) {
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  size_t end = i;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(i, end - i);
  rest.remove_prefix(end);
  return word;
}

// Non-numeric text gives 0. Negatives clamp to 0 and larger values to INT32_MAX; "-5" gives 0 and
// "4294967296" gives INT32_MAX.
int32_t Number(std::string_view word) {
  const long v = std::strtol(std::string(word).c_str(), nullptr, 10);
  return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool ByName(const GroupRecord& a, const GroupRecord& b) { return CompareNoCase(a.name, b.name) < 0; }

// Only whole records are decoded; a trailing partial record is ignored.
std::vector<GroupRecord> Records(std::string_view bytes) {
  std::vector<GroupRecord> out;
  for (size_t at = 0; at + kGroupRecordSize <= bytes.size(); at += kGroupRecordSize) {
    out.push_back(DecodeGroupRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return out;
}

// Unlinks each entry listed in dir, then removes the directory.
void RemoveTree(const std::string& dir) {
  for (const DirEntry& e : ListDirectory(dir)) ::unlink(JoinPath(dir, e.name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace

bool ParseActiveLine(std::string_view line, GroupRecord& record) {
  std::string_view rest = line;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  const size_t blank = rest.find_first_of(" \t");
  // A line without a blank after the name has no number fields and is refused.
  if (blank == std::string_view::npos || blank == 0) return false;
  // A name longer than the field is refused whole: cut to fit, it would name another group.
  const std::string_view name = rest.substr(0, blank);
  if (name.size() > kMaxGroupNameLength) return false;
  record.name = std::string(name);
  rest.remove_prefix(blank);
  // A missing high or low leaves the record's old value; only the posting word is required.
  const std::string_view high = Word(rest), low = Word(rest), posting = Word(rest);
  if (!high.empty()) record.high = Number(high);
  if (!low.empty()) record.low = Number(low);
  if (posting.empty()) return false;
  if (posting.front() == 'y' || posting.front() == 'Y') record.flags |= groupflags::kPosting;
  else record.flags &= ~groupflags::kPosting;
  // The creation time is always set to now, the last-article time only when the record has none
  // yet.
  const DosDateTime now = ToDosDateTime(LocalTime(Now()));
  record.createdDate = now.date;
  record.createdTime = now.time;
  if (record.lastDate == 0) {
    record.lastDate = now.date;
    record.lastTime = now.time;
  }
  return true;
}

bool MergeGroupList(const std::string& listPath) {
  std::string base = BaseName(listPath);
  // The base name up to its last dot names the hierarchy; "comp.$$$" gives "comp".
  base = base.substr(0, base.rfind('.'));
  if (!IsValidGroupName(base)) return false;
  const std::string catalog = CatalogPath(base);
  auto listBytes = ReadWholeFile(listPath);
  if (!listBytes) return false;
  std::vector<GroupRecord> list = Records(*listBytes);
  // Nothing whole was written (a full disk): no catalog is made of it.
  if (list.empty()) {
    ::unlink(listPath.c_str());
    return true;
  }
  // stable_sort keeps the peer's order among equal names, so unique keeps the first of them.
  std::stable_sort(list.begin(), list.end(), ByName);
  // A peer that lists a group twice: the first line counts.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const GroupRecord& a, const GroupRecord& b) {
                           return EqualsNoCase(a.name, b.name);
                         }),
             list.end());

  // Held from the catalog's read to its rewrite.
  PathLock lock(catalog);
  std::vector<GroupRecord> merged;
  std::string out;
  auto put = [&out](const GroupRecord& r) {
    const auto enc = EncodeGroupRecord(r);
    out.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  };
  if (!PathExists(catalog)) {
    for (const auto& r : list) put(r);
  } else {
    auto catBytes = ReadWholeFile(catalog);
    if (!catBytes) return false;
    // Records already there are written back byte for byte but for the last-article time.
    size_t li = 0;
    // Treats the catalog as sorted by name. Each list name that sorts before the current record is
    // inserted, a match takes the list's last-article time, and any other record is copied
    // unchanged.
    for (size_t at = 0; at + kGroupRecordSize <= catBytes->size(); at += kGroupRecordSize) {
      const auto* rec = reinterpret_cast<const uint8_t*>(catBytes->data() + at);
      const std::string_view name = GroupNameOf(rec);
      while (li < list.size() && CompareNoCase(list[li].name, name) < 0) put(list[li++]);
      if (li < list.size() && EqualsNoCase(list[li].name, name)) {
        GroupRecord r = DecodeGroupRecord(rec);
        r.lastDate = list[li].lastDate;
        r.lastTime = list[li].lastTime;
        put(r);
        ++li;
      } else {
        out.append(catBytes->data() + at, kGroupRecordSize);
      }
    }
    while (li < list.size()) put(list[li++]);
  }
  // The list file is deleted only after the catalog was written, so a failed write leaves it in
  // the work directory.
  if (!WriteFileAtomic(catalog, out)) return false;
  ::unlink(listPath.c_str());
  return true;
}

bool SetGroupDescription(std::string_view group, std::string_view description) {
  const std::string catalog = CatalogPath(group);
  if (catalog.empty()) return false;
  // The text is cut first, then '|', CR and LF are blanked.
  std::string text(CutUtf8(description, kDescriptionWidth));
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '|' || c == '\r' || c == '\n'; }, ' ');
  PathLock lock(catalog);
  CatalogGroupFile file(group);
  GroupRecord record;
  if (!file.Find(record)) return false;
  // Unchanged text skips the write.
  if (record.description == text) return true;
  record.description = text;
  return file.Write(record);
}

void RemovePullWorkDirectories() {
  const std::string groups = Settings()->GroupPath;
  for (const DirEntry& e : ListDirectory(groups, std::string(kPullWorkPrefix) + "*")) {
    if (e.isDirectory) RemoveTree(JoinPath(groups, e.name));
  }
}

GroupListFiles::~GroupListFiles() {
  CloseCurrent();
  if (!dir_.empty()) RemoveTree(dir_);
}

// Only the first failure is kept, with errno's text; every call gives false.
bool GroupListFiles::Fail(const std::string& what) {
  if (error_.empty()) error_ = what + ": " + std::strerror(errno);
  return false;
}

// A buffered write's full disk shows only here.
bool GroupListFiles::CloseCurrent() {
  bool ok = true;
  if (current_ && std::fclose(current_) != 0) {
    ok = Fail(JoinPath(dir_, currentHierarchy_ + ".$$$"));
  }
  current_ = nullptr;
  currentHierarchy_.clear();
  return ok;
}

bool GroupListFiles::Add(const GroupRecord& record) {
  if (dir_.empty()) {
    // mkdtemp replaces the XXXXXX in place, giving each run its own directory.
    std::string pattern = JoinPath(Settings()->GroupPath, std::string(kPullWorkPrefix) + "XXXXXX");
    if (!::mkdtemp(pattern.data())) return Fail(pattern);
    dir_ = pattern;
  }
  const std::string hierarchy = ToLowerAscii(HierarchyOf(record.name));
  if (!current_ || hierarchy != currentHierarchy_) {
    if (!CloseCurrent()) return false;
    const std::string file = JoinPath(dir_, hierarchy + ".$$$");
    // Append mode lets a hierarchy seen again after another continue its existing file.
    current_ = std::fopen(file.c_str(), "ab");
    if (!current_) return Fail(file);
    currentHierarchy_ = hierarchy;
  }
  const auto enc = EncodeGroupRecord(record);
  if (std::fwrite(enc.data(), 1, enc.size(), current_) != enc.size()) {
    return Fail(JoinPath(dir_, currentHierarchy_ + ".$$$"));
  }
  // After any earlier failure, every Add gives false even when this write succeeded.
  return error_.empty();
}

bool GroupListFiles::MergeAll() {
  // Files are still merged after a failure, but ok stays false.
  bool ok = CloseCurrent() && error_.empty();
  if (dir_.empty()) return ok;
  for (const DirEntry& e : ListDirectory(dir_, "*.$$$")) {
    const std::string file = JoinPath(dir_, e.name);
    if (!MergeGroupList(file)) {
      std::string base = e.name.substr(0, e.name.rfind('.'));
      // Each failed merge calls Fail, but only the first error is kept.
      ok = Fail("the catalog of " + base);
    }
  }
  return ok;
}

}  // namespace bvk
