/*
 * Builds the message-id index of a rebuild in sorted chunks and merges them. IndexChunkWriter
 * keeps the records of one chunk in memory; when the byte count crosses into the next chunk, it
 * sorts what it holds and writes it through WriteFlushed, which syncs the file or removes it.
 * AssembleIndex later merges the chunks with MergeIndexFiles, a k-way merge of InputStream readers
 * ordered by a priority queue, in rounds of at most kMergeFanIn files. It then puts the result in
 * place of index.dat under the index file lock.
 */
#include "rebuild/indexchunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <numeric>
#include <queue>

#include "common/pathlock.h"
#include "common/recordcodec.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

constexpr size_t kRec = kIndexRecordSize;
// Files merged at once; more chunks are merged in rounds, so a huge database needs no more
// descriptors than this.
constexpr size_t kMergeFanIn = 128;
constexpr size_t kBufferRecords = 256;

// Records are ordered by their id, the text within their first 128 bytes.
std::string_view IdOf(const char* record) {
  return TextAt(reinterpret_cast<const uint8_t*>(record), 0, 128);
}

// Reads one sorted input ahead in blocks.
class InputStream {
 public:
  explicit InputStream(const std::string& path)
      : fd_(OpenNoFollow(path, O_RDONLY)) {
    // A missing input counts as empty: it is Usable, and because its buffer stays empty, Done is
    // true at once.
    missing_ = !fd_.ok() && errno == ENOENT;
    if (fd_.ok()) Refill();
  }
  bool Usable() const { return fd_.ok() || missing_; }
  // Done becomes true only when a refill brings back no whole record, at end of file or on a read
  // error.
  bool Done() const { return at_ >= buffer_.size(); }
  const char* Current() const { return buffer_.data() + at_; }
  bool Failed() const { return failed_; }
  void Advance() {
    at_ += kRec;
    if (at_ >= buffer_.size()) Refill();
  }

 private:
  void Refill() {
    buffer_.resize(kBufferRecords * kRec);
    size_t got = 0;
    while (got < buffer_.size()) {
      // pread may return less than was asked, so the loop goes on until the block is full or the
      // read ends.
      const ssize_t n = ::pread(fd_.fd, buffer_.data() + got, buffer_.size() - got, offset_ + got);
      if (n < 0 && errno == EINTR) continue;
      // A read error marks the stream and ends the block; the records read before it are still
      // delivered, so only Failed tells this apart from end of file.
      if (n < 0) failed_ = true;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // For example, if 1000 bytes came back with 434-byte records, 868 bytes (two records) are kept
    // and the offset moves by 868 only.
    got -= got % kRec;  // a trailing partial record is not a record
    offset_ += static_cast<off_t>(got);
    buffer_.resize(got);
    at_ = 0;
  }

  UniqueFd fd_;
  bool missing_ = false;
  bool failed_ = false;
  std::string buffer_;
  size_t at_ = 0;
  off_t offset_ = 0;
};

// Open, write and sync must all succeed; on any failure the file is removed, so no half-written
// chunk or index stays behind.
bool WriteFlushed(const std::string& path, auto&& produce) {
  UniqueFd fd(OpenOwned(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  bool ok = fd.ok() && produce(fd.fd) && ::fsync(fd.fd) == 0;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

std::string IndexChunkName(long number) {
  char name[32];
  // Chunk 10 gives "newidx.00a"; from chunk 4096 the hex part grows to four digits, as in
  // "newidx.1000".
  std::snprintf(name, sizeof name, "newidx.%03lx", number);
  return name;
}

// Positions are sorted instead of records, and stable_sort keeps equal ids in their old order;
// each record is then copied once into its place.
void SortIndexRecords(std::string& records) {
  const size_t n = records.size() / kRec;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CompareNoCase(IdOf(records.data() + a * kRec), IdOf(records.data() + b * kRec)) < 0;
  });
  std::string sorted;
  sorted.reserve(n * kRec);
  for (size_t i : order) sorted.append(records, i * kRec, kRec);
  records.swap(sorted);
}

bool IndexChunkWriter::Add(IndexRecord record) {
  record.messageId = StripAngleBrackets(record.messageId);
  // The chunk follows from the bytes written before this record: the 807th record starts at
  // 349,804 (806 × 434), which is chunk 0, and the 808th starts at 350,238, which is chunk 1.
  const long chunk = static_cast<long>(written_ / kIndexChunkBytes);
  bool ok = true;
  // The held records go out under their own chunk number before the first record of the next chunk
  // is kept. On the first call heldChunk_ is -1, nothing is held, and WriteHeld returns true. The
  // new record is kept even when that write failed.
  if (chunk != heldChunk_) {
    ok = WriteHeld();
    heldChunk_ = chunk;
  }
  const std::vector<uint8_t> encoded = EncodeIndexRecord(record);
  held_.append(encoded.begin(), encoded.end());
  written_ += static_cast<int64_t>(kRec);
  return ok;
}

bool IndexChunkWriter::Finish() { return WriteHeld(); }

bool IndexChunkWriter::WriteHeld() {
  if (held_.empty()) return true;
  SortIndexRecords(held_);
  const std::string path = IndexFilePath(IndexChunkName(heldChunk_));
  const bool ok = WriteFlushed(path, [&](int fd) { return WriteAll(fd, held_); });
  // last_ moves only on success, while complete_ stays false for good after any failure, so a gap
  // between written chunks still shows.
  if (ok) last_ = heldChunk_;
  complete_ = complete_ && ok;
  // The held records are dropped even when they could not be written.
  held_.clear();
  return ok;
}

bool MergeIndexFiles(const std::vector<std::string>& inputs, const std::string& output) {
  std::vector<std::unique_ptr<InputStream>> streams;
  for (const std::string& path : inputs) {
    streams.push_back(std::make_unique<InputStream>(path));
    // An input that exists but cannot be opened ends the merge before the output file is created.
    if (!streams.back()->Usable()) return false;
  }
  // Smallest id first; among equal ids the earlier input.
  auto after = [&](size_t a, size_t b) {
    const int c = CompareNoCase(IdOf(streams[a]->Current()), IdOf(streams[b]->Current()));
    // priority_queue puts its greatest element on top, so "after" returns true when a should come
    // out later: the smallest id wins, and on equal ids the lower input index wins.
    return c != 0 ? c > 0 : a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(after)> next(after);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (!streams[i]->Done()) next.push(i);
  }
  return WriteFlushed(output, [&](int fd) {
    std::string block;
    while (!next.empty()) {
      const size_t i = next.top();
      next.pop();
      block.append(streams[i]->Current(), kRec);
      streams[i]->Advance();
      // A stream goes back into the queue only while it has a current record, so the queue holds
      // at most one entry per input.
      if (!streams[i]->Done()) next.push(i);
      if (block.size() >= kBufferRecords * kRec) {
        if (!WriteAll(fd, block)) return false;
        block.clear();
      }
    }
    // This is checked before the last block is written: a read error ends a stream like end of
    // file, and returning false here makes WriteFlushed remove the output.
    for (const auto& s : streams) {
      if (s->Failed()) return false;
    }
    return WriteAll(fd, block);
  });
}

void DropIndexChunks() {
  const std::string news = Settings()->NewsPath;
  for (const DirEntry& e : ListDirectory(news, "newidx.*")) {
    if (!e.isDirectory) ::unlink(JoinPath(news, e.name).c_str());
  }
}

void PrepareIndexRebuild() {
  const std::string news = Settings()->NewsPath;
  DropIndexChunks();
  for (const DirEntry& e : ListDirectory(news, "*.idx")) {
    if (e.isDirectory) continue;
    // A feed index is removed only once it has been merged into index.dat.
    if (IndexMerge(e.name, "index.dat")) IndexRemoveFile(e.name);
  }
  IndexFlushPending("index.dat");
}

bool AssembleIndex(long lastChunk) {
  std::vector<std::string> inputs;
  // Every number from 0 to lastChunk is listed, including chunks that were never written, which
  // the merge reads as empty. When lastChunk is -1, the list is empty.
  for (long i = 0; i <= lastChunk; ++i) inputs.push_back(IndexFilePath(IndexChunkName(i)));
  const std::string index = IndexFilePath("index.dat");
  bool ok = true;
  // Rounds of kMergeFanIn files; the order of the inputs (and so of equal ids) is kept.
  for (long round = 0; ok && inputs.size() > kMergeFanIn; ++round) {
    std::vector<std::string> merged;
    for (size_t at = 0; ok && at < inputs.size(); at += kMergeFanIn) {
      const std::string out = IndexFilePath("newidx.m" + std::to_string(round) + "." +
                                            std::to_string(at / kMergeFanIn));
      const std::vector<std::string> part(inputs.begin() + static_cast<long>(at),
                                          inputs.begin() + static_cast<long>(std::min(at + kMergeFanIn, inputs.size())));
      ok = MergeIndexFiles(part, out);
      // Each group's inputs are deleted once their merge has been tried, so the disk holds about
      // one copy of the records at a time.
      for (const std::string& p : part) ::unlink(p.c_str());
      merged.push_back(out);
    }
    inputs.swap(merged);
  }
  const std::string work = IndexFilePath("newidx.new");
  ok = ok && (inputs.empty() || MergeIndexFiles(inputs, work));
  for (const std::string& p : inputs) ::unlink(p.c_str());
  if (!ok) return false;
  {
    // index.dat is removed or replaced only while the index file lock is held.
    IndexFileLock lock(index);
    if (inputs.empty()) {
      ::unlink(index.c_str());
    } else if (!ReplaceFile(work, index)) {
      ::unlink(work.c_str());
      return false;
    }
  }
  // The side files belonged to the old index; read with the new one they would bring back
  // records of deleted articles.
  IndexDropSideFiles("index.dat");
  return true;
}

}  // namespace bvk
