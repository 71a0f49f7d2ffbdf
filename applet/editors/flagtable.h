#pragma once
// Flag bits <-> check boxes and radios: one table per editor, shared by filling the controls,
// reading them back and the tests. An editor owns exactly its table's bits and its kind bit; a
// store keeps every other bit of the record (foreign and unknown ones, the change mark).
#include <cstdint>
#include <map>
#include <span>

namespace bvk::editors {

struct FlagControl {
  int id;           // control id
  uint32_t bit;
  bool inverted;    // checked while the bit is clear
};
using FlagTable = std::span<const FlagControl>;
using CheckStates = std::map<int, bool>;

// Pull and push feeds (EditFeedDlg); the radio pairs 510/530 and 570/580 share their bit.
extern const FlagControl kFeedFlagTable[13];
// Client entries (ClientFeedDlg).
extern const FlagControl kClientFlagTable[6];
// Import feeds (ImportFeedDlg); 220 is the file type box, "checked" meaning UUCP.
extern const FlagControl kImportFlagTable[5];
// User accounts and user groups (EditUserDlg).
extern const FlagControl kUserFlagTable[1];
extern const FlagControl kGroupFlagTable[1];

uint32_t OwnedBits(FlagTable table);
CheckStates ChecksOf(FlagTable table, uint32_t flags);
// The record's flags with the table's bits taken from the controls and the kind bits
// (`kindMask`) replaced by `kind`.
uint32_t FlagsOf(FlagTable table, uint32_t flags, const CheckStates& checks, uint32_t kindMask,
                 uint32_t kind);

}  // namespace bvk::editors
