#pragma once
// The field table of one fixed-size record: each field's member, offset and width, its kind
// given by the member's type. The one table drives both the encoding and the decoding (through
// RecordWriter and RecordReader), so a layout is written once. Bytes that no field covers are
// zero when encoded and ignored when decoded; bytes short of a record decode as zero.
//
// A table whose fields overlap, leave the record or give a number the wrong width is a
// programming error: the constructor throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/recordcodec.h"
#include "platform/time.h"

namespace bvk {

namespace layoutdetail {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace layoutdetail

// Element `index` of a record's array of DOS stamps: the date, then the time (4 bytes).
template <class R>
struct DosStampField {
  DosDateTime (R::*array)[2];
  size_t index;
};

template <class R>
struct RecordField {
  // Text (NUL-padded, `width` bytes), little-endian numbers of 4, 4 and 2 bytes, or a DOS stamp.
  using Member =
      std::variant<std::string R::*, int32_t R::*, uint32_t R::*, uint16_t R::*, DosStampField<R>>;
  Member member;
  size_t offset;
  size_t width;
};

template <class R>
class RecordLayout {
 public:
  RecordLayout(size_t size, std::vector<RecordField<R>> fields)
      : size_(size), fields_(std::move(fields)) {
    size_t end = 0;
    for (const auto& f : fields_) {
      const size_t fixed = FixedWidth(f.member);
      if (f.offset < end || f.width == 0 || f.offset + f.width > size_ ||
          (fixed != 0 && f.width != fixed)) {
        throw std::logic_error("record layout: bad field at offset " + std::to_string(f.offset));
      }
      end = f.offset + f.width;
    }
  }

  size_t Size() const { return size_; }

  std::vector<uint8_t> Encode(const R& record) const {
    RecordWriter w(size_);
    for (const auto& f : fields_) {
      w.Seek(f.offset);
      std::visit(layoutdetail::Overload{
                     [&](std::string R::*m) { w.Text(record.*m, f.width); },
                     [&](int32_t R::*m) { w.I32(record.*m); },
                     [&](uint32_t R::*m) { w.U32(record.*m); },
                     [&](uint16_t R::*m) { w.U16(record.*m); },
                     [&](const DosStampField<R>& s) {
                       const DosDateTime& dt = (record.*s.array)[s.index];
                       w.U16(dt.date);
                       w.U16(dt.time);
                     },
                 },
                 f.member);
    }
    return w.Data();
  }
  // The same bytes as a string, the form the configuration files are handled in.
  std::string EncodeText(const R& record) const {
    std::vector<uint8_t> bytes = Encode(record);
    return std::string(bytes.begin(), bytes.end());
  }

  R Decode(const void* bytes, size_t size) const {
    RecordReader rd(bytes, size);
    R record{};
    for (const auto& f : fields_) {
      rd.Seek(f.offset);
      std::visit(layoutdetail::Overload{
                     [&](std::string R::*m) { record.*m = rd.Text(f.width); },
                     [&](int32_t R::*m) { record.*m = rd.I32(); },
                     [&](uint32_t R::*m) { record.*m = rd.U32(); },
                     [&](uint16_t R::*m) { record.*m = rd.U16(); },
                     [&](const DosStampField<R>& s) {
                       DosDateTime& dt = (record.*s.array)[s.index];
                       dt.date = rd.U16();
                       dt.time = rd.U16();
                     },
                 },
                 f.member);
    }
    return record;
  }
  R Decode(const uint8_t* record) const { return Decode(record, size_); }
  R Decode(std::string_view bytes) const { return Decode(bytes.data(), bytes.size()); }

  // The older, shorter form of a record: the field at `offset` is `width` wide and every later
  // field and the record's end move by the difference.
  RecordLayout Narrowed(size_t offset, size_t width) const {
    std::vector<RecordField<R>> fields = fields_;
    size_t cut = 0;
    for (auto& f : fields) {
      if (f.offset == offset && width < f.width) {
        cut = f.width - width;
        f.width = width;
      } else if (f.offset > offset) {
        f.offset -= cut;
      }
    }
    if (cut == 0) throw std::logic_error("record layout: no field to narrow at " + std::to_string(offset));
    return RecordLayout(size_ - cut, std::move(fields));
  }

 private:
  // Width that the kind fixes; 0 for text.
  static size_t FixedWidth(const typename RecordField<R>::Member& member) {
    return std::visit(layoutdetail::Overload{
                          [](std::string R::*) -> size_t { return 0; },
                          [](int32_t R::*) -> size_t { return 4; },
                          [](uint32_t R::*) -> size_t { return 4; },
                          [](uint16_t R::*) -> size_t { return 2; },
                          [](const DosStampField<R>&) -> size_t { return 4; },
                      },
                      member);
  }

  size_t size_;
  std::vector<RecordField<R>> fields_;
};

}  // namespace bvk
