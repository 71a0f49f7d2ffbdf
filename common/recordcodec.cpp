#include "common/recordcodec.h"

#include <cstring>

namespace bvk {

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Step back over continuation bytes so that the cut lands on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string_view TextAt(const uint8_t* record, size_t offset, size_t width) {
  const auto* text = record + offset;
  const void* nul = std::memchr(text, 0, width);
  size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : width;
  return {reinterpret_cast<const char*>(text), len};
}

void RecordWriter::U8(uint8_t v) {
  if (pos_ < bytes_.size()) bytes_[pos_] = v;
  ++pos_;
}

void RecordWriter::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void RecordWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v));
  U16(static_cast<uint16_t>(v >> 16));
}

void RecordWriter::Text(std::string_view text, size_t width) {
  if (width == 0) return;
  std::string_view cut = CutUtf8(text.substr(0, text.find('\0')), width - 1);
  for (size_t i = 0; i < width; ++i) U8(i < cut.size() ? static_cast<uint8_t>(cut[i]) : 0);
}

void RecordWriter::Bytes(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) U8(p[i]);
}

uint8_t RecordReader::U8() {
  uint8_t v = pos_ < size_ ? data_[pos_] : 0;
  ++pos_;
  return v;
}

uint16_t RecordReader::U16() {
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t RecordReader::U32() {
  uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

std::string RecordReader::Text(size_t width) {
  std::string out;
  bool ended = false;
  for (size_t i = 0; i < width; ++i) {
    uint8_t c = U8();
    if (c == 0) ended = true;
    if (!ended) out.push_back(static_cast<char>(c));
  }
  return out;
}

void RecordReader::Bytes(void* out, size_t count) {
  auto* p = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < count; ++i) p[i] = U8();
}

}  // namespace bvk
