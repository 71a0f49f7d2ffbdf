/*
 * Splits a feed's group list into inclusion and exclusion patterns, decides whether a group is
 * selected, and derives the hierarchies to walk. NextCatalogGroup consumes the hierarchy list and
 * reads each catalog's records, returning one selected group per call. NextNewArticle walks a
 * group's group.dat the same way. Each walk owns an open descriptor that its deleter closes; a
 * null walk both starts a walk and signals its end.
 */
#include "service/store/groupselect.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/catalog.h"
#include "common/groupname.h"
#include "common/grouppatterns.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "service/store/articlerecord.h"

namespace bvk {

void SplitGroupSelection(std::string_view list, std::string& inclusion, std::string& exclusion) {
  inclusion.clear();
  exclusion.clear();
  ForEachGroupToken(list, ";", [&](std::string_view p) {
    // "<" tokens are dropped; "!" tokens go to the exclusion list with their "!" kept.
    if (p.front() == '<') return true;
    std::string& into = p.front() == '!' ? exclusion : inclusion;
    if (!into.empty()) into += ';';
    into += p;
    return true;
  });
}

bool IsGroupSelected(std::string_view name, std::string_view inclusion, std::string_view exclusion) {
  // An empty inclusion list lets every name through this test.
  if (!inclusion.empty() && !MatchGroupPatterns(name, inclusion)) return false;
  bool excluded = false;
  ForEachGroupToken(exclusion, ";", [&](std::string_view p) {
    // The "!" and surrounding blanks are removed; an empty token excludes nothing, and the walk
    // stops at the first token that names the group.
    std::string_view text = TrimBlanks(p.front() == '!' ? p.substr(1) : p);
    excluded = !text.empty() && GroupTokenNames(text, name);
    return !excluded;
  });
  return !excluded;
}

std::string ListHierarchies(std::string_view inclusion) {
  std::string out;
  // Duplicates are checked by scanning the output so far, case-insensitively.
  auto add = [&](std::string_view h) {
    bool present = false;
    ForEachGroupToken(out, ",", [&](std::string_view t) { return !(present = EqualsNoCase(t, h)); });
    if (present || h.empty()) return;
    if (!out.empty()) out += ',';
    out += h;
  };
  std::vector<std::string> catalogs;
  for (const DirEntry& e : ListDirectory(Settings()->GroupPath, "*.cat")) {
    // The ".cat" suffix is cut off by length ("comp.cat" gives "comp"); directories are skipped.
    if (!e.isDirectory) catalogs.push_back(e.name.substr(0, e.name.size() - 4));
  }
  if (TrimBlanks(inclusion).empty()) {
    for (auto& c : catalogs) add(c);
    return out;
  }
  ForEachGroupToken(inclusion, ";", [&](std::string_view p) {
    std::string_view h = HierarchyOf(p);
    // A plain hierarchy is added even without a catalog, while a wildcard one expands only to
    // catalogs that exist.
    if (h.find('*') == std::string_view::npos) {
      add(h);
    } else {
      for (auto& c : catalogs) {
        if (MatchWildcard(h, c)) add(c);
      }
    }
    return true;
  });
  return out;
}

struct CatalogCursor {
  int fd = -1;
  int64_t next = 0;
};

void CatalogCursorDeleter::operator()(CatalogCursor* c) const {
  if (c->fd >= 0) ::close(c->fd);
  delete c;
}

CatalogWalk NextCatalogGroup(CatalogWalk walk, std::string& hierarchies, std::string_view inclusion,
                             std::string_view exclusion, std::string& group) {
  uint8_t rec[kGroupRecordSize];
  for (;;) {
    if (!walk) {
      if (TrimBlanks(hierarchies).empty()) return nullptr;
      // The split is at the first ";", or at "," when there is none: "comp,alt" yields "comp" and
      // leaves "alt".
      size_t cut = hierarchies.find(';');
      if (cut == std::string::npos) cut = hierarchies.find(',');
      std::string name(TrimBlanks(std::string_view(hierarchies).substr(0, cut)));
      hierarchies.erase(0, cut == std::string::npos ? hierarchies.size() : cut + 1);
      std::string path = CatalogPath(HierarchyOf(name));
      int fd = path.empty() ? -1 : OpenNoFollow(path, O_RDONLY);
      // A hierarchy whose catalog cannot be opened is skipped.
      if (fd < 0) continue;
      walk.reset(new CatalogCursor{fd, 0});
    }
    while (catalogfile::Read(walk->fd, walk->next, rec)) {
      // Advanced before the test, so the returned walk resumes after the group it gave.
      ++walk->next;
      std::string_view name = GroupNameOf(rec);
      if (IsGroupSelected(name, inclusion, exclusion)) {
        group.assign(name);
        return walk;
      }
    }
    // An exhausted catalog is closed, and the loop moves to the next hierarchy.
    walk.reset();
  }
}

struct ArticleCursor {
  int fd = -1;
  int64_t next = 0;
  // Date in the high 16 bits and time in the low 16 bits, so integer order is time order.
  uint32_t stamp = 0;
};

void ArticleCursorDeleter::operator()(ArticleCursor* c) const {
  if (c->fd >= 0) ::close(c->fd);
  delete c;
}

ArticleWalk NextNewArticle(ArticleWalk walk, uint16_t stampDate, uint16_t stampTime,
                           std::string_view group, std::string& articlePath, std::string& messageId,
                           const std::string& sentIndex) {
  if (!walk) {
    std::string path = GroupDatPath(group);
    int fd = path.empty() ? -1 : OpenNoFollow(path, O_RDONLY);
    if (fd < 0) return nullptr;
    // Only on the first call; later calls use the cursor's stamp and ignore the stamp arguments.
    GmtToLocalDosTime(stampDate, stampTime);
    walk.reset(new ArticleCursor{fd, 0, uint32_t(stampDate) << 16 | stampTime});
  }
  uint8_t rec[kArticleRecordSize];
  // A short read ends the walk, so a partial last record is not read; returning null destroys the
  // cursor and closes the file.
  while (::pread(walk->fd, rec, sizeof rec, walk->next * kArticleRecordSize) == sizeof rec) {
    ++walk->next;
    ArticleRecord a = DecodeArticleRecord(rec);
    // Records without a body or stamped before the cursor's stamp are passed over.
    if (a.body == 0 || (uint32_t(a.date) << 16 | a.time) < walk->stamp) continue;
    IndexRecord sent;
    if (!sentIndex.empty() && IndexFind(a.messageId, sentIndex, sent, -1) >= 0) continue;
    // A file name that is not plain is never joined into a path.
    if (!IsPlainFileName(a.fileName)) continue;
    articlePath = JoinPath(GroupDirectoryPath(group), a.fileName);
    messageId = a.messageId;
    return walk;
  }
  return nullptr;
}

}  // namespace bvk
