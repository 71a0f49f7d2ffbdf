#pragma once
// The stored form of an article: the received header with Path, Xref and NNTP-Posting-Host
// replaced by their completed values, the Message-ID field on one line as "<id>" (its name as
// received), and the missing ones added, then the body as received
// (transmission form, dots stuffed). Optionally scrambled behind a one-byte 0 mark.
#include <string>
#include <string_view>

#include "service/store/articleheader.h"

namespace bvk {

// The header lines of the stored form, each ending in CR LF. A replaced field's continuation
// lines go with it.
std::string RewriteHeaderPart(std::string_view headerPart, const HeaderRecord& header);

// Keeps the body in transmission form: a line that is a lone "." (only an unstuffed source can
// hold one) is stuffed, so it never ends the article early for a reader, and a terminator left at
// the very end is removed. The body text starts with the empty line's CR LF.
class BodyDotFilter {
 public:
  void Feed(std::string_view data, std::string& out);
  void Finish(std::string& out);

 private:
  void Emit(std::string& out, bool final);
  std::string pending_;
};

// The stored form of a received article held whole in memory: the bytes WriteStoredArticle
// writes (unscrambled); false when the text is empty or has no header.
bool FormatStoredArticle(std::string_view text, const HeaderRecord& header, std::string& out);

// Writes the stored form of the received article (read from its start) into the new file at
// its position; false when the received file cannot be read, is empty or the write fails.
bool WriteStoredArticle(int receivedFd, int newFd, const HeaderRecord& header, bool scramble);
// The same with the scramble choice of the current settings ("Encrypt article files").
bool WriteStoredArticle(int receivedFd, int newFd, const HeaderRecord& header);

}  // namespace bvk
