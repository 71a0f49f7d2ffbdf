#pragma once
// A configuration record file (users.dat, feeds.dat, stamp.dat) as a table of records: in file
// order, addressed by 0-based record number or by the name that every one of these records
// begins with (RecordName, compared ignoring case). Reads see whole files; every change is one
// locked read-modify-write of recordfile, so the file is replaced whole or not at all. Records a
// change does not touch keep their bytes as stored.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/recordfile.h"
#include "common/recordlayout.h"
#include "common/textutil.h"

namespace bvk {

template <class R>
class RecordTable {
 public:
  // `recover`, when given, turns a record as stored into the one callers see (passwords).
  RecordTable(std::string_view fileName, const RecordLayout<R>& layout,
              void (*recover)(R& record) = nullptr)
      : fileName_(fileName), layout_(layout), recover_(recover) {}

  std::string Path() const { return ConfigFile(fileName_); }

  // Every record, recovered; false when the file cannot be read.
  bool Load(std::vector<R>& records) const {
    records.clear();
    std::vector<std::string> raw;
    if (!ReadRecords(Path(), layout_.Size(), raw)) return false;
    for (const auto& bytes : raw) records.push_back(Loaded(bytes));
    return true;
  }

  // The first record of the name, or the record of the number. False, with an empty record,
  // when there is none or the file cannot be read.
  bool Find(std::string_view name, R& out) const {
    return FindRaw(out, [&](const std::vector<std::string>& raw) -> const std::string* {
      for (const auto& bytes : raw) {
        if (EqualsNoCase(RecordName(bytes), name)) return &bytes;
      }
      return nullptr;
    });
  }
  bool Find(int64_t number, R& out) const {
    return FindRaw(out, [&](const std::vector<std::string>& raw) -> const std::string* {
      if (number < 0 || static_cast<uint64_t>(number) >= raw.size()) return nullptr;
      return &raw[static_cast<size_t>(number)];
    });
  }

  // Changes the first record, as stored, that `match` takes, or appends `added` when none does.
  bool ChangeFirst(const std::function<bool(const R& stored)>& match,
                   const std::function<void(R& stored)>& change, const R& added) const {
    return UpdateFirst([&](const std::string& bytes) { return match(layout_.Decode(bytes)); },
                       change, layout_.EncodeText(added));
  }

  // Removes every record, as stored, that `match` takes.
  bool RemoveAll(const std::function<bool(const R& stored)>& match) const {
    return UpdateRecords(Path(), layout_.Size(), [&](std::vector<std::string>& records) {
      std::erase_if(records, [&](const std::string& bytes) { return match(layout_.Decode(bytes)); });
      return true;
    });
  }

  // "ADD" / "EDIT": the first record of the record's name is replaced by it, or it is appended;
  // `merge` sees the stored record that is replaced. "DELETE": every record of the name goes.
  // The record is given as it is to be stored. False for any other action and every failure.
  bool Store(StoreAction action, const R& record,
             const std::function<void(const R& stored, R& replacement)>& merge = nullptr) const {
    const std::string encoded = layout_.EncodeText(record);
    const std::string name = RecordName(encoded);
    auto named = [&](const std::string& bytes) { return EqualsNoCase(RecordName(bytes), name); };
    if (action == StoreAction::kDelete) {
      return UpdateRecords(Path(), layout_.Size(), [&](std::vector<std::string>& records) {
        std::erase_if(records, named);
        return true;
      });
    }
    if (action != StoreAction::kAddOrEdit) return false;
    auto replace = [&](R& stored) {
      R replacement = record;
      if (merge) merge(stored, replacement);
      stored = std::move(replacement);
    };
    return UpdateFirst(named, replace, encoded);
  }

 private:
  R Loaded(std::string_view bytes) const {
    R record = layout_.Decode(bytes);
    if (recover_) recover_(record);
    return record;
  }
  template <class Match, class Change>
  bool UpdateFirst(const Match& match, const Change& change, const std::string& added) const {
    return UpdateRecords(Path(), layout_.Size(), [&](std::vector<std::string>& records) {
      for (auto& bytes : records) {
        if (!match(bytes)) continue;
        R stored = layout_.Decode(bytes);
        change(stored);
        bytes = layout_.EncodeText(stored);
        return true;
      }
      records.push_back(added);
      return true;
    });
  }
  template <class Pick>
  bool FindRaw(R& out, Pick pick) const {
    out = R{};
    std::vector<std::string> raw;
    if (!ReadRecords(Path(), layout_.Size(), raw)) return false;
    const std::string* bytes = pick(raw);
    if (!bytes) return false;
    out = Loaded(*bytes);
    return true;
  }

  std::string fileName_;
  const RecordLayout<R>& layout_;
  void (*recover_)(R& record);
};

}  // namespace bvk
