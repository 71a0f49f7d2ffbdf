/*
 * Field-by-field encoding and decoding of fixed-size records. RecordWriter and RecordReader keep a
 * position that moves by each field's full width even past the end of the buffer, so a layout that
 * runs past a short record never overruns it: bytes outside are dropped when written and read as
 * zero. Integers go low byte first, so U32(0x01020304) writes 04 03 02 01.
 */
#include "common/recordcodec.h"

#include <algorithm>
#include <cstring>

namespace bvk {

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[maxBytes] exists because the text is longer. For example, "aé" (61 C3 A9) cut to 2 bytes:
  // byte 2 is A9, a continuation byte, so the cut steps back to 1 and gives "a".
  size_t cut = maxBytes;
  // Step back over continuation bytes so that the cut lands on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string_view TextAt(const uint8_t* record, size_t offset, size_t width) {
  const auto* text = record + offset;
  const void* nul = std::memchr(text, 0, width);
  // A field with no NUL fills its whole width.
  size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : width;
  return {reinterpret_cast<const char*>(text), len};
}

void RecordWriter::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void RecordWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v));
  U16(static_cast<uint16_t>(v >> 16));
}

// Field writes past the end of the record are dropped (the position still moves on).
void RecordWriter::Text(std::string_view text, size_t width) {
  if (width == 0) return;
  // The width-1 limit keeps at least one NUL in the field, and the text stops at its own first NUL
  // as a reader would. For example, "abcdef" with width 4 is stored as "abc" and a NUL.
  std::string_view cut = CutUtf8(text.substr(0, text.find('\0')), width - 1);
  const size_t room = pos_ < bytes_.size() ? std::min(width, bytes_.size() - pos_) : 0;
  const size_t copied = std::min(cut.size(), room);
  if (copied > 0) std::memcpy(bytes_.data() + pos_, cut.data(), copied);
  if (room > copied) std::memset(bytes_.data() + pos_ + copied, 0, room - copied);
  pos_ += width;
}

void RecordWriter::Bytes(const void* data, size_t count) {
  const size_t room = pos_ < bytes_.size() ? std::min(count, bytes_.size() - pos_) : 0;
  if (room > 0) std::memcpy(bytes_.data() + pos_, data, room);
  pos_ += count;
}

uint16_t RecordReader::U16() {
  uint16_t lo = U8();
  // The low byte is read in its own statement because the order in which the operands of | are
  // evaluated is unspecified.
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t RecordReader::U32() {
  uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

// Bytes past the end of the data read as NULs.
std::string RecordReader::Text(size_t width) {
  // Clamps to the bytes present, so TextAt never reads past size_.
  const size_t there = pos_ < size_ ? std::min(width, size_ - pos_) : 0;
  std::string out = there > 0 ? std::string(TextAt(data_, pos_, there)) : std::string();
  pos_ += width;
  return out;
}

void RecordReader::Bytes(void* out, size_t count) {
  const size_t there = pos_ < size_ ? std::min(count, size_ - pos_) : 0;
  if (there > 0) std::memcpy(out, data_ + pos_, there);
  if (count > there) std::memset(static_cast<uint8_t*>(out) + there, 0, count - there);
  pos_ += count;
}

}  // namespace bvk
