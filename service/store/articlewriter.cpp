/*
 * Turns a received article into its stored form. The header part is rewritten so that Path, Xref,
 * NNTP-Posting-Host and Message-Id carry the HeaderRecord's values, and any of those or Date that
 * is missing is added. The body passes through BodyDotFilter, which doubles the dot of each lone
 * dot line and drops the closing terminator. FormatStoredArticle does this in memory.
 * WriteStoredArticle streams it from the received descriptor to the new one, scrambling when asked
 * or, in its short form, when the settings flag is set.
 */
#include "service/store/articlewriter.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/scramble.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "service/store/headercheck.h"

namespace bvk {
namespace {

constexpr std::string_view kLoneDot = "\r\n.\r\n";
constexpr size_t kPiece = 8192;

// Writes in kPiece chunks and stops at the first chunk that WriteScrambled does not report as
// fully written.
bool WritePiece(int fd, std::string_view data, bool scramble) {
  while (!data.empty()) {
    size_t chunk = std::min(data.size(), kPiece);
    size_t written = 0;
    if (!WriteScrambled(fd, data.data(), chunk, written, scramble) || written != chunk) return false;
    data.remove_prefix(chunk);
  }
  return true;
}

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

constexpr std::string_view kMessageIdName = "Message-ID:";

}  // namespace

std::string RewriteHeaderPart(std::string_view headerPart, const HeaderRecord& header) {
  std::string out;
  out.reserve(headerPart.size() + 512);
  // The seen flags decide which fields are appended after the loop, so all five appear even when
  // the received header lacked them; a received Date is kept as it is, never replaced.
  bool seenDate = false, seenId = false, seenPath = false, seenXref = false, seenHost = false;
  bool skippingContinuation = false;
  size_t pos = 0;
  while (pos < headerPart.size()) {
    size_t end = headerPart.find("\r\n", pos);
    std::string_view line = headerPart.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? headerPart.size() : end + 2;
    // A replaced field's continuation lines are dropped because its new value is written on one
    // line; continuations of kept fields pass through.
    if (skippingContinuation && IsContinuation(line)) continue;
    skippingContinuation = false;
    if (StartsWithNoCase(line, "Path:")) {
      out += "Path: " + header.Path;
      seenPath = skippingContinuation = true;
    } else if (StartsWithNoCase(line, "Xref:")) {
      out += "Xref: " + header.Xref;
      seenXref = skippingContinuation = true;
    } else if (StartsWithNoCase(line, "NNTP-Posting-Host:")) {
      out += "NNTP-Posting-Host: " + header.NntpPostingHost;
      seenHost = skippingContinuation = true;
    } else if (StartsWithNoCase(line, "Message-Id:")) {
      // On one line, as every reader of stored files takes it: the id the index has, the one the
      // store made for "<>" or nothing included.
      out += std::string(line.substr(0, kMessageIdName.size())) + " <" + header.MessageId + ">";
      seenId = skippingContinuation = true;
    } else {
      if (StartsWithNoCase(line, "Date:")) seenDate = true;
      if (StartsWithNoCase(line, "Message-Id:")) seenId = true;
      out += line;
    }
    out += "\r\n";
  }
  if (!seenDate) out += "Date: " + header.Date + "\r\n";
  if (!seenId) out += "Message-Id: <" + header.MessageId + ">\r\n";
  if (!seenPath) out += "Path: " + header.Path + "\r\n";
  if (!seenXref) out += "Xref: " + header.Xref + "\r\n";
  if (!seenHost) out += "NNTP-Posting-Host: " + header.NntpPostingHost + "\r\n";
  return out;
}

void BodyDotFilter::Feed(std::string_view data, std::string& out) {
  pending_ += data;
  Emit(out, false);
}

void BodyDotFilter::Finish(std::string& out) {
  std::string_view tail = pending_;
  // The input may end with the terminator with or without its final CR LF; either form is cut
  // before the last emit, so it is not stuffed.
  if (tail.ends_with(kLoneDot)) {
    pending_.resize(pending_.size() - kLoneDot.size());
  } else if (tail.ends_with("\r\n.")) {
    pending_.resize(pending_.size() - 3);
  }
  Emit(out, true);
}

void BodyDotFilter::Emit(std::string& out, bool final) {
  std::string_view text = pending_;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(kLoneDot, pos);
    // Until the input ends, a lone dot line that closes the text may still be the terminator.
    if (at == std::string_view::npos || (!final && at + kLoneDot.size() >= text.size())) break;
    // Emits through the dot and adds a second one, so "a\r\n.\r\nb" becomes "a\r\n..\r\nb";
    // resuming at the CR LF after the dot lets a directly following lone dot line match too.
    out.append(text.substr(pos, at + 3 - pos));
    out += '.';
    pos = at + 3;
  }
  // Before the final call the last five bytes stay pending, so a lone dot line split across two
  // Feed calls is still found; for example, 100 pending bytes with no match emit 95.
  size_t keep = final ? 0 : kLoneDot.size();
  size_t emitEnd = text.size() > pos + keep ? text.size() - keep : pos;
  out.append(text.substr(pos, emitEnd - pos));
  pending_.erase(0, emitEnd);
}

bool FormatStoredArticle(std::string_view text, const HeaderRecord& header, std::string& out) {
  std::string_view headerPart;
  bool hasEmptyLine = false;
  if (!SplitReceivedHeader(text, headerPart, hasEmptyLine)) return false;
  out = RewriteHeaderPart(headerPart, header);
  // Without an empty line there is no body, and the rewritten header is the whole article.
  if (!hasEmptyLine) return true;
  out.reserve(out.size() + text.size() - headerPart.size());
  BodyDotFilter filter;
  filter.Feed(text.substr(headerPart.size() + 2), out);  // from the empty line's CR LF
  filter.Finish(out);
  return true;
}

bool WriteStoredArticle(int receivedFd, int newFd, const HeaderRecord& header, bool scramble) {
  std::string headerPart;
  bool hasEmptyLine = false;
  if (!ReadReceivedHeader(receivedFd, headerPart, hasEmptyLine)) return false;
  if (!WritePiece(newFd, RewriteHeaderPart(headerPart, header), scramble)) return false;
  if (!hasEmptyLine) return true;

  BodyDotFilter filter;
  constexpr size_t kBufferSize = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  std::string out;
  off_t offset = static_cast<off_t>(headerPart.size() + 2);  // the empty line's CR LF
  for (;;) {
    // Reads by offset, not by the descriptor's position; EINTR is retried, and any other error
    // returns false with the new file partly written.
    ssize_t n = pread(receivedFd, buffer.get(), kBufferSize, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    offset += n;
    out.clear();
    filter.Feed(std::string_view(buffer.get(), static_cast<size_t>(n)), out);
    if (!WritePiece(newFd, out, scramble)) return false;
  }
  out.clear();
  // Flushes the held-back tail with the terminator removed.
  filter.Finish(out);
  return WritePiece(newFd, out, scramble);
}

bool WriteStoredArticle(int receivedFd, int newFd, const HeaderRecord& header) {
  return WriteStoredArticle(receivedFd, newFd, header,
                            (Settings()->Flags & flags::kScrambleArticles) != 0);
}

}  // namespace bvk
