#pragma once
// The part of a file that follows a reply: the whole file, or the head or the body of an
// article file. A scrambled article file holds its text after a one-byte mark; its part is
// counted in the file (mark included) and read unscrambled, so the mark is never sent.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/engine/answer.h"

namespace bvk {

// Where the head of an article text ends and its body starts: the first empty line within the
// header limit; without one the head is the whole text up to the limit, less the CR LF that ends
// a text of header lines alone. The head excludes its last line end.
struct ArticleSplit {
  uint64_t headLength = 0;
  uint64_t bodyOffset = 0;
  // Header lines alone: no body at all. (After an empty line an empty rest is a body of one
  // empty line, since the stored body has no line end of its own at its end.)
  bool bodyless = false;
};
ArticleSplit SplitArticleText(std::string_view text);
constexpr size_t kHeaderLimit = 64 * 1024;

struct FilePart {
  int file = -1;
  bool scrambled = false;
  off_t offset = 0;     // in the file
  int64_t length = -1;  // -1: up to the end of the file
  std::shared_ptr<const std::string> text;  // the whole file, when it was read already
};

// The part of `file` that an answer of this kind sends (kFile and kFileUnlogged: all of it).
// An empty head or body has length 0.
// `text`, when given, is the whole content of the (plain) file: nothing more is read then.
FilePart PartToSend(int file, AnswerKind kind, std::shared_ptr<const std::string> text = {});

// The text after a part: the line end of its last line and the terminator line, or the
// terminator line alone after an empty part.
std::string_view PartTerminator(const FilePart& part);

// Reads the bytes of a part in pieces: bytes written into the buffer, 0 at the end, -1 on a
// failure. `length` (-1: the part's own) limits what is read.
using PartReader = std::function<ssize_t(char* buffer, size_t capacity)>;
PartReader ReadPart(const FilePart& part, int64_t length = -1);

}  // namespace bvk
