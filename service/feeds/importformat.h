#pragma once
// Article files and rnews batches as other programs leave them, turned into the stored form:
// every line end (CR LF, a bare LF or a bare CR) becomes CR LF, a line that begins with "."
// gets another "." in front, NUL bytes are data, and the text ends with its last line without
// a line end (the form the NNTP receivers hand to the store). Pure byte work, fed in pieces.
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

class StoredFormWriter {
 public:
  void Feed(std::string_view data, std::string& out);
  // Whatever is held back, without the final line end; the writer is ready for a new text.
  void Finish(std::string& out);

 private:
  bool lineStart_ = true;
  bool afterCr_ = false;  // the last byte was a CR: a following LF belongs to it
  int heldEnds_ = 0;      // line ends not yet written
};

// What a batch reader hands on: an article starts, pieces of its stored form, its end.
class BatchSink {
 public:
  virtual ~BatchSink() = default;
  virtual void Begin(int64_t size) = 0;
  virtual void Data(std::string_view stored) = 0;
  virtual void End() = 0;
};

// An rnews batch: articles each introduced by a line "#! rnews N" (the word ignoring case, N
// decimal, at least 1) followed by exactly N bytes of the batch. Other lines between articles
// are passed over. Any other "#! " line (cunbatch, gunbatch, c7unbatch, a size missing) and a
// file that begins with a compressor's mark stop the reading as an unsupported batch.
class RnewsBatchReader {
 public:
  enum class Status { kReading, kUnsupported };
  enum class End { kComplete, kTruncated, kUnsupported };

  Status Feed(std::string_view data, BatchSink& sink);
  // The end of the file: truncated when an article's size was not reached (it never ends).
  End Finish(BatchSink& sink);
  long Articles() const { return articles_; }

 private:
  enum class Mode { kStart, kLine, kArticle, kUnsupported };
  bool TakeLine(BatchSink& sink);
  Status Begin(BatchSink& sink);
  Status Process(std::string_view data, BatchSink& sink);

  static constexpr size_t kMarkBytes = 5;
  std::string start_;  // the first bytes, until they show whether the file is compressed
  static constexpr size_t kMaxLine = 2046;
  Mode mode_ = Mode::kStart;
  std::string line_;
  bool lineOverlong_ = false;
  bool skipLf_ = false;  // the last line ended with a CR: a following LF belongs to it
  int64_t remaining_ = 0;
  StoredFormWriter writer_;
  std::string out_;
  long articles_ = 0;
};

}  // namespace bvk
