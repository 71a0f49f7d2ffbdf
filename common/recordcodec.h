#pragma once
// Field-by-field encoding of the fixed-size binary records: little-endian integers,
// fixed-width NUL-padded text, unused bytes zero. Records are never a struct's memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// Cuts text to at most maxBytes bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// The text of the field at offset, `width` bytes wide, up to its first NUL, without a copy.
std::string_view TextAt(const uint8_t* record, size_t offset, size_t width);

class RecordWriter {
 public:
  explicit RecordWriter(size_t size) : bytes_(size, 0) {}
  void U8(uint8_t v) {
    if (pos_ < bytes_.size()) bytes_[pos_] = v;
    ++pos_;
  }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // Text in a field of `width` bytes: cut to width-1 bytes, NUL-padded.
  void Text(std::string_view text, size_t width);
  void Bytes(const void* data, size_t count);
  void Skip(size_t count) { pos_ += count; }
  void Seek(size_t offset) { pos_ = offset; }
  size_t Offset() const { return pos_; }
  const std::vector<uint8_t>& Data() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

class RecordReader {
 public:
  RecordReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint8_t U8() {
    const uint8_t v = pos_ < size_ ? data_[pos_] : 0;
    ++pos_;
    return v;
  }
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Text of a field of `width` bytes, up to its first NUL.
  std::string Text(size_t width);
  void Bytes(void* out, size_t count);
  void Skip(size_t count) { pos_ += count; }
  void Seek(size_t offset) { pos_ = offset; }
  size_t Offset() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace bvk
