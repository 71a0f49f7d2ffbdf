/*
 * Rewrites group catalogs of the old record form as current ones. ConvertShortGroupRecord reads
 * the old fields in their stored order with a RecordReader and re-encodes them with
 * EncodeGroupRecord. ConvertOldCatalogs picks catalogs whose size marks them as old and hands each
 * one to ConvertRecordFile together with that function.
 */
#include "rebuild/catalogconvert.h"

#include "common/catalog.h"
#include "common/oldrecords.h"
#include "common/recordcodec.h"
#include "common/settings.h"
#include "platform/fs.h"

namespace bvk {

std::string ConvertShortGroupRecord(std::string_view old) {
  // A short input is padded with zero bytes and a long one is cut, so the reader always sees
  // exactly 432 bytes. The reads below add up to exactly that: 128 + 128 of text, five I32, four
  // U16, four I32, 128 of text and one U32.
  std::string bytes(old.substr(0, kShortGroupRecordSize));
  bytes.resize(kShortGroupRecordSize, '\0');
  RecordReader in(bytes.data(), bytes.size());
  GroupRecord r;
  r.name = in.Text(128);
  r.description = in.Text(128);
  r.lastNumber = in.I32();
  r.low = in.I32();
  r.high = in.I32();
  r.count = in.I32();
  r.bytes = in.I32();
  r.lastDate = in.U16();
  r.lastTime = in.U16();
  r.createdDate = in.U16();
  r.createdTime = in.U16();
  r.storedCount = in.I32();
  r.storedBytes = in.I32();
  r.sizeLimitKb = in.I32();
  r.expiryDays = in.I32();
  r.mailAddress = in.Text(128);
  r.flags = in.U32();
  const std::vector<uint8_t> encoded = EncodeGroupRecord(r);
  return std::string(encoded.begin(), encoded.end());
}

int ConvertOldCatalogs(bool detectOnly) {
  const std::string dir = Settings()->GroupPath;
  int converted = 0;
  for (const DirEntry& e : ListDirectory(dir, "*.cat")) {
    // Directories and catalogs already of the current size are skipped untouched.
    if (e.isDirectory || !IsOldRecordSize(e.size, kShortGroupRecordSize, kGroupRecordSize)) continue;
    if (detectOnly) return 1;
    const std::string path = JoinPath(dir, e.name);
    std::string work = path;
    work.back() = '$';
    if (ConvertRecordFile(path, work, kShortGroupRecordSize, kGroupRecordSize,
                          ConvertShortGroupRecord)) {
      ++converted;
    }
  }
  return converted;
}

}  // namespace bvk
