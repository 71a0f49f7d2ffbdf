/*
 * Works out which byte range of an article file a reply sends (the whole file, the head or the
 * body) and reads that range back. PartToSend takes the first kHeaderLimit+4 bytes, from the held
 * text or from the file, and unscrambles them when the file is scrambled. It splits them with
 * SplitArticleText and sets the part's offset and length. PartTerminator then picks the closing
 * line, and ReadPart gives a reader over the range that LimitedPart caps at a byte count.
 */
#include "service/engine/filepart.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/articlesource.h"
#include "common/scramble.h"

namespace bvk {

namespace {

// Reads `length` bytes (-1: up to the end) through `read`.
PartReader LimitedPart(PartReader read, int64_t length) {
  // The count left is shared, so every call of the returned reader draws on one budget: a length
  // of 10 read with capacity 4 gives 4, 4, 2, then 0.
  auto left = std::make_shared<int64_t>(length);
  return [read = std::move(read), left](char* buffer, size_t capacity) -> ssize_t {
    size_t want = *left >= 0 ? static_cast<size_t>(std::min<int64_t>(*left, static_cast<int64_t>(capacity)))
                             : capacity;
    if (want == 0) return 0;
    ssize_t n = read(buffer, want);
    if (n > 0 && *left >= 0) *left -= n;
    return n;
  };
}

}  // namespace

ArticleSplit SplitArticleText(std::string_view text) {
  ArticleSplit split;
  // The article begins with its blank line, so the head is empty and the body starts at byte 2.
  if (text.substr(0, 2) == "\r\n") {
    split.headLength = 0;
    split.bodyOffset = 2;
    return split;
  }
  // Only the first kHeaderLimit+4 bytes are searched; a blank line beyond them is not found.
  size_t p = text.substr(0, kHeaderLimit + 4).find("\r\n\r\n");
  if (p != std::string_view::npos) {
    split.headLength = p;
    split.bodyOffset = p + 4;
  } else if (text.size() <= kHeaderLimit && text.ends_with("\r\n")) {
    // An article without a body is stored as its header lines alone; the last one's CR LF
    // is the line end that the terminator brings.
    split.headLength = text.size() - 2;
    split.bodyOffset = text.size();
    split.bodyless = true;
  } else {
    // With no blank line within the limit, the head is cut at kHeaderLimit bytes and the body
    // starts right after it.
    split.headLength = std::min(text.size(), kHeaderLimit);
    split.bodyOffset = split.headLength;
  }
  return split;
}

FilePart PartToSend(int file, AnswerKind kind, std::shared_ptr<const std::string> whole) {
  FilePart part;
  part.file = file;
  // A file whose text is held in `whole` is never checked for scrambling.
  part.scrambled = !whole && file >= 0 && IsScrambledFile(file);
  off_t textOffset = part.scrambled ? 1 : 0;
  uint64_t start = 0;
  if (file >= 0 && (kind == AnswerKind::kHead || kind == AnswerKind::kBody)) {
    std::string text;
    if (whole) {
      text = whole->substr(0, kHeaderLimit + 4);
    } else {
      text.assign(kHeaderLimit + 4, '\0');
      // A failed or empty read leaves the text empty, which splits into a head of length 0.
      ssize_t n = ::pread(file, text.data(), text.size(), textOffset);
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (part.scrambled) UnscrambleBytes(text.data(), text.size());
    ArticleSplit split = SplitArticleText(text);
    if (kind == AnswerKind::kHead) {
      part.length = static_cast<int64_t>(split.headLength);
    } else {
      start = split.bodyOffset;
      if (split.bodyless) part.length = 0;
    }
  }
  part.offset = textOffset + static_cast<off_t>(start);
  part.text = std::move(whole);
  return part;
}

std::string_view PartTerminator(const FilePart& part) {
  // A part of length 0 (an empty head, or the body of a bodyless article) ends with the dot line
  // alone.
  return part.length == 0 ? std::string_view(".\r\n") : std::string_view(kTerminator);
}

PartReader ReadPart(const FilePart& part, int64_t length) {
  // A negative length stands for the part's own length.
  if (length < 0) length = part.length;
  if (part.scrambled) {
    ::lseek(part.file, part.offset, SEEK_SET);
    auto source = std::make_shared<ArticleSource>(part.file, true, -1);
    return LimitedPart(
        [source](char* buffer, size_t capacity) { return source->ReadPart(buffer, capacity); },
        length);
  }
  auto position = std::make_shared<off_t>(part.offset);
  int file = part.file;
  return LimitedPart(
      [file, position](char* buffer, size_t capacity) -> ssize_t {
        // pread leaves the file position alone; the shared position carries the offset from one
        // call to the next.
        ssize_t n = ::pread(file, buffer, capacity, *position);
        if (n > 0) *position += n;
        return n;
      },
      length);
}

}  // namespace bvk
