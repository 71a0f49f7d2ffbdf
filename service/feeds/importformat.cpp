/*
 * Turns article bytes into the stored form and cuts rnews batches into articles, both fed in
 * pieces of any size with all state kept between calls. The batch reader first holds a few bytes
 * to reject compressed files. It then alternates between reading lines, where a header line opens
 * an article, and counting off that article's N bytes through its own StoredFormWriter to the sink
 * as Begin, Data pieces and End. Finish is called once after the last Feed to learn how the file
 * ended.
 */
#include "service/feeds/importformat.h"

#include <algorithm>

#include "common/textutil.h"

namespace bvk {

// Line ends are counted in heldEnds_ and written as CR LF only when a later byte shows that more
// text follows. afterCr_ survives between calls, so "a\r" followed by "\nb" gives "a\r\nb" with
// one line end.
void StoredFormWriter::Feed(std::string_view data, std::string& out) {
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      ++heldEnds_;
      lineStart_ = true;
      afterCr_ = c == '\r';
      ++i;
      continue;
    }
    for (; heldEnds_ > 0; --heldEnds_) out += "\r\n";
    if (lineStart_ && c == '.') out += '.';
    lineStart_ = false;
    size_t end = data.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = data.size();
    out.append(data.substr(i, end - i));
    i = end;
  }
}

// Writes all held line ends but one, so "a\n\n" ends as "a\r\n". The reset readies the writer for
// the next article.
void StoredFormWriter::Finish(std::string& out) {
  for (; heldEnds_ > 1; --heldEnds_) out += "\r\n";
  heldEnds_ = 0;
  lineStart_ = true;
  afterCr_ = false;
}

namespace {

// The marks of compress, gzip, pack, bzip2 and xz at the start of a file.
bool IsCompressed(std::string_view start) {
  if (start.size() >= 2 && start[0] == '\x1f' &&
      (start[1] == '\x9d' || start[1] == '\x8b' || start[1] == '\x1e' || start[1] == '\xa0')) {
    return true;
  }
  return start.substr(0, 3) == "BZh" || start.substr(0, 5) == "\xfd" "7zXZ";
}

enum class BatchLine { kOther, kArticle, kUnsupported };

// "#! rnews N": the article's size; any other "#! " line is a batch we cannot read.
BatchLine ParseBatchLine(std::string_view line, int64_t& size) {
  // "#! rnews 123" gives 123. "#! rnews", "#! rnews 0", "#! rnews 12x" and "#! cunbatch" are all
  // unsupported.
  if (line.substr(0, 3) != "#! ") return BatchLine::kOther;
  std::string_view rest = TrimBlanks(line.substr(3));
  size_t word = rest.find_first_of(" \t");
  if (!EqualsNoCase(rest.substr(0, word), "rnews") || word == std::string_view::npos) {
    return BatchLine::kUnsupported;
  }
  rest = TrimBlanks(rest.substr(word));
  size = 0;
  size_t digits = 0;
  // Accumulation stops once the value reaches 2^40, and any digit left after that fails the end
  // check below, so the size cannot overflow.
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && size < (int64_t{1} << 40)) {
    size = size * 10 + (rest[digits] - '0');
    ++digits;
  }
  const bool ends = digits == rest.size() || rest[digits] == ' ' || rest[digits] == '\t';
  return digits > 0 && ends && size >= 1 ? BatchLine::kArticle : BatchLine::kUnsupported;
}

}  // namespace

bool RnewsBatchReader::TakeLine(BatchSink& sink) {
  int64_t size = 0;
  // An over-long line is passed over without being parsed, even one that begins with "#! ".
  const BatchLine kind = lineOverlong_ ? BatchLine::kOther : ParseBatchLine(line_, size);
  line_.clear();
  lineOverlong_ = false;
  if (kind == BatchLine::kUnsupported) {
    mode_ = Mode::kUnsupported;
    return false;
  }
  if (kind == BatchLine::kArticle) {
    mode_ = Mode::kArticle;
    remaining_ = size;
    sink.Begin(size);
  }
  return true;
}

RnewsBatchReader::Status RnewsBatchReader::Feed(std::string_view data, BatchSink& sink) {
  if (mode_ != Mode::kStart) return Process(data, sink);
  // The first bytes decide whether this is a compressed file.
  const size_t take = std::min(kMarkBytes - start_.size(), data.size());
  start_.append(data.substr(0, take));
  if (start_.size() < kMarkBytes) return Status::kReading;
  return Begin(sink) == Status::kUnsupported ? Status::kUnsupported : Process(data.substr(take), sink);
}

RnewsBatchReader::Status RnewsBatchReader::Begin(BatchSink& sink) {
  mode_ = IsCompressed(start_) ? Mode::kUnsupported : Mode::kLine;
  const std::string start = std::move(start_);
  start_.clear();
  return Process(start, sink);
}

RnewsBatchReader::Status RnewsBatchReader::Process(std::string_view data, BatchSink& sink) {
  size_t i = 0;
  while (i < data.size()) {
    if (mode_ == Mode::kUnsupported) return Status::kUnsupported;
    // A CR that ends a header line makes a following LF part of that line, even when the LF
    // arrives in the next piece. That LF is not counted among the article's N bytes.
    if (skipLf_) {
      skipLf_ = false;
      if (data[i] == '\n') {
        ++i;
        continue;
      }
    }
    if (mode_ == Mode::kArticle) {
      // With N of 10 and a 25-byte piece, 10 bytes go to the writer and the other 15 are read as
      // lines.
      const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(data.size() - i)));
      out_.clear();
      writer_.Feed(data.substr(i, take), out_);
      i += take;
      remaining_ -= static_cast<int64_t>(take);
      if (remaining_ == 0) {
        writer_.Finish(out_);
        if (!out_.empty()) sink.Data(out_);
        sink.End();
        ++articles_;
        mode_ = Mode::kLine;
      } else if (!out_.empty()) {
        sink.Data(out_);
      }
      continue;
    }
    const char c = data[i++];
    if (c == '\r' || c == '\n') {
      skipLf_ = c == '\r';
      if (!TakeLine(sink)) return Status::kUnsupported;
      continue;
    }
    if (line_.size() < kMaxLine) {
      line_ += c;
    } else {
      lineOverlong_ = true;
    }
  }
  return mode_ == Mode::kUnsupported ? Status::kUnsupported : Status::kReading;
}

RnewsBatchReader::End RnewsBatchReader::Finish(BatchSink& sink) {
  // A file shorter than kMarkBytes is judged here, and an empty one ends complete with no
  // articles. A last line without a line end never reached TakeLine, so a header there announces
  // bytes that never came.
  if (mode_ == Mode::kStart) Begin(sink);
  if (mode_ == Mode::kUnsupported) return End::kUnsupported;
  if (mode_ == Mode::kArticle) return End::kTruncated;
  if (!line_.empty() && !lineOverlong_) {
    int64_t size = 0;
    switch (ParseBatchLine(line_, size)) {
      case BatchLine::kArticle: return End::kTruncated;
      case BatchLine::kUnsupported: return End::kUnsupported;
      case BatchLine::kOther: break;
    }
  }
  return End::kComplete;
}

}  // namespace bvk
