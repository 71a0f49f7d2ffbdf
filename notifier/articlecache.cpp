/*
 * Keeps fetched articles as one file each in a cache directory, and reads header fields and bodies
 * out of article text. CacheFileName maps a message-id to a name made only of plain bytes and %XX
 * escapes, or to a hash when too long. An ArticleCache holds at most one open temporary file:
 * Begin opens it, Append writes, Commit links it to its cache name and Abort discards it. Expire
 * and List find entries by the "~~*.bvk" pattern. HeaderField and ArticleBody work on text in
 * memory only.
 */
#include "notifier/articlecache.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"
#include "platform/text.h"

namespace bvk::tide {

namespace {

constexpr size_t kMaxEncoded = 200;
constexpr size_t kMaxHeader = 64 * 1024;

// Bytes kept unchanged in a cache name; any other byte, '%' and '/' included, is escaped, so no
// name holds a path separator.
bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '@' || c == '+' || c == '-';
}

}  // namespace

std::string CacheFileName(std::string_view id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : id) {
    if (Plain(c)) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
    // Encoding stops once past kMaxEncoded: an 80-byte id of only escaped bytes crosses 200 after
    // 67 bytes (201) and falls to the hash name.
    if (encoded.size() > kMaxEncoded) break;
  }
  // The hash name is "sha256-" plus 64 lowercase hex digits of the whole id.
  if (encoded.size() > kMaxEncoded) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
    static const char kLower[] = "0123456789abcdef";
    encoded = "sha256-";
    for (unsigned char c : digest) {
      encoded += kLower[c >> 4];
      encoded += kLower[c & 15];
    }
  }
  // The "~~" prefix and ".bvk" suffix are what Expire and List match on.
  return "~~" + encoded + ".bvk";
}

std::string ArticleCache::DefaultDir() { return JoinPath(UserCacheDir(), "tidewell"); }

bool ArticleCache::Prepare() {
  if (!MakeDirectories(dir_)) return false;
  struct stat st {};
  // lstat rather than stat: a symbolic link at dir_ fails S_ISDIR and is refused, as is a
  // directory owned by another user.
  if (lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) != 0700 && chmod(dir_.c_str(), 0700) != 0) return false;
  return true;
}

std::string ArticleCache::PathOf(std::string_view id) const { return JoinPath(dir_, CacheFileName(id)); }

bool ArticleCache::Has(std::string_view id) const {
  struct stat st {};
  // Any entry under the name counts, a link included.
  return lstat(PathOf(id).c_str(), &st) == 0;
}

bool ArticleCache::Begin(std::string_view id) {
  // Any file still being written is dropped first, so one cache object holds at most one
  // temporary.
  Abort();
  finalPath_ = PathOf(id);
  std::string tmpl = JoinPath(dir_, "partial.XXXXXX");
  // The temporary lies in the cache directory itself, so the link at Commit stays within one
  // filesystem.
  fd_ = mkostemp(tmpl.data(), O_CLOEXEC);  // O_CREAT|O_EXCL: never follows a link
  if (fd_ < 0) return false;
  fchmod(fd_, 0600);
  tempPath_ = tmpl;
  return true;
}

bool ArticleCache::Append(std::string_view bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

bool ArticleCache::Commit() {
  if (fd_ < 0) return false;
  // fsync comes before link, so the cache name appears only for data already flushed.
  const bool ok = fsync(fd_) == 0;
  close(fd_);
  fd_ = -1;
  // link() fails when the name exists, so an entry placed there meanwhile is never replaced.
  const bool linked = ok && link(tempPath_.c_str(), finalPath_.c_str()) == 0;
  // The temporary name goes in every case; on success the cache name still holds the data as a
  // second link.
  unlink(tempPath_.c_str());
  tempPath_.clear();
  return linked;
}

void ArticleCache::Abort() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(tempPath_.c_str());
  tempPath_.clear();
}

bool ArticleCache::Remove(std::string_view id) const { return unlink(PathOf(id).c_str()) == 0; }

int ArticleCache::Expire(int64_t now, int64_t expiration) const {
  int removed = 0;
  for (const DirEntry& e : ListDirectory(dir_, "~~*.bvk")) {
    if (e.isDirectory) continue;
    // Example: now 10000, expiration 3600: a file last written at 6400 goes, one at 6401 stays.
    if (now - expiration >= e.modified && unlink(JoinPath(dir_, e.name).c_str()) == 0) ++removed;
  }
  // Files left by a process that died while writing.
  for (const DirEntry& e : ListDirectory(dir_, "partial.*")) {
    // Temporaries older than an hour are deleted but not counted in the result.
    if (!e.isDirectory && now - e.modified > 3600) unlink(JoinPath(dir_, e.name).c_str());
  }
  return removed;
}

std::vector<std::string> ArticleCache::List(size_t limit) const {
  std::vector<std::string> out;
  for (const DirEntry& e : ListDirectory(dir_, "~~*.bvk")) {
    if (e.isDirectory) continue;
    // A limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    out.push_back(JoinPath(dir_, e.name));
  }
  return out;
}

std::optional<std::string> HeaderField(std::string_view article, std::string_view name) {
  // Only the first 64 KiB are searched; the first empty line ends the header, and a trailing CR is
  // dropped from each line.
  article = article.substr(0, kMaxHeader);
  std::optional<std::string> value;
  size_t pos = 0;
  while (pos < article.size()) {
    size_t end = article.find('\n', pos);
    const bool last = end == std::string_view::npos;
    std::string_view line = article.substr(pos, last ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header
    // A continuation line never starts a match; after a match each one is appended after one
    // space, so "Subject: a\r\n  b\r\nFrom: x" gives "a b".
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    if (value && continuation) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      *value += ' ';
      *value += line;
    } else if (value) {
      // The first line that is not a continuation ends the value, so only the first occurrence of
      // a field is returned.
      return value;
    } else if (!continuation && line.size() > name.size() && line[name.size()] == ':' &&
               EqualsNoCase(line.substr(0, name.size()), name)) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      value = std::string(line);
    }
    // A last line without a newline is still read.
    if (last) break;
    pos = end + 1;
  }
  return value;
}

std::string_view ArticleBody(std::string_view article) {
  // An article starting with an empty line has no header, and all of the rest is body.
  if (article.starts_with("\r\n")) return article.substr(2);
  if (article.starts_with("\n")) return article.substr(1);
  size_t crlf = article.find("\r\n\r\n");
  size_t lf = article.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return {};
  // The earlier of "\r\n\r\n" and "\n\n" decides: "A: 1\n\nbody" gives "body".
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf))
    return article.substr(crlf + 4);
  return article.substr(lf + 2);
}

}  // namespace bvk::tide
