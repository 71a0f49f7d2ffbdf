#pragma once
// The notifier's article cache: one file per fetched article in a private directory (mode
// 0700, $XDG_CACHE_HOME/brantovik/tidewell), named "~~<id>.bvk" where <id> is the message-id
// with every byte outside [A-Za-z0-9._@+-] written as %XX, and ids whose name would pass 200
// bytes named by the hex SHA-256 of the id instead. No path is ever formed from the id itself.
// A file is written under a temporary name and takes its cache name only when whole, so a
// partial article never counts as cached.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace bvk::tide {

// The cache file name of a message-id (without angle brackets).
std::string CacheFileName(std::string_view messageId);

class ArticleCache {
 public:
  explicit ArticleCache(std::string dir) : dir_(std::move(dir)) {}
  ~ArticleCache() { Abort(); }
  ArticleCache(const ArticleCache&) = delete;
  ArticleCache& operator=(const ArticleCache&) = delete;

  // $XDG_CACHE_HOME/brantovik/tidewell.
  static std::string DefaultDir();

  const std::string& Dir() const { return dir_; }
  // Creates the directory when missing and makes it mode 0700; false when it is not a real
  // directory of ours (a symbolic link, say).
  bool Prepare();
  bool Has(std::string_view messageId) const;
  std::string PathOf(std::string_view messageId) const;

  // One article being written at a time.
  bool Begin(std::string_view messageId);
  bool Append(std::string_view bytes);
  // Gives the written file its cache name; false (and the file gone) on failure.
  bool Commit();
  // Deletes the file being written, if any.
  void Abort();
  bool Writing() const { return fd_ >= 0; }

  bool Remove(std::string_view messageId) const;
  // Deletes cache files whose last write lies at least `expiration` seconds before `now`.
  int Expire(int64_t now, int64_t expiration) const;
  // The cache files, at most `limit`, in name order (full paths).
  std::vector<std::string> List(size_t limit = 100) const;

 private:
  std::string dir_;
  int fd_ = -1;
  std::string tempPath_;
  std::string finalPath_;
};

// The value of a header field of an article (the header block up to its first empty line, at
// most 64 KiB), found by name without regard to case at a line start, blanks after the colon
// skipped and folded lines joined; nullopt when the header has no such field.
std::optional<std::string> HeaderField(std::string_view article, std::string_view name);
// The body after the header's empty line; empty when there is none.
std::string_view ArticleBody(std::string_view article);

}  // namespace bvk::tide
