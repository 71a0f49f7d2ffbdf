/*
 * Tables pair each check-box id of the feed and user editors with the flag bit it shows and with
 * whether a checked box means the bit is clear. ChecksOf turns stored flags into box states.
 * FlagsOf turns box states back into flags and keeps every bit the table does not own.
 */
#include "applet/editors/flagtable.h"

#include "common/feedrecord.h"
#include "common/userrecord.h"

namespace bvk::editors {

using namespace feedflags;

const FlagControl kFeedFlagTable[13] = {
    {250, kLogin, false},          {310, kDialUp, false},         {510, kHeadersOnly, false},
    {530, kHeadersOnly, true},     {520, kBodyOnDemand, false},   {540, kArticleLimit, false},
    {505, kGroupDescriptions, false}, {508, kNoHeaderCheck, false}, {506, kCreateGroups, false},
    {507, kSubgroupsOnly, false},  {570, kModeReader, false},     {580, kModeReader, true},
    {590, kIhave, false},
};

const FlagControl kClientFlagTable[6] = {
    {110, kNoPosting, true},    {115, kNoHeaderCheck, false}, {150, kLogin, false},
    {160, kModeReader, true},   {170, kCreateGroups, false},  {175, kSubgroupsOnly, false},
};

const FlagControl kImportFlagTable[5] = {
    {220, kDialUp, false},        {240, kNoPosting, true},    {245, kNoHeaderCheck, false},
    {250, kCreateGroups, false},  {255, kSubgroupsOnly, false},
};

const FlagControl kUserFlagTable[1] = {{130, userflags::kAdministrator, false}};
const FlagControl kGroupFlagTable[1] = {{330, userflags::kNtSecurity, false}};

uint32_t OwnedBits(FlagTable table) {
  uint32_t bits = 0;
  for (const FlagControl& c : table) bits |= c.bit;
  return bits;
}

CheckStates ChecksOf(FlagTable table, uint32_t flags) {
  CheckStates checks;
  // For example, 110 is inverted over kNoPosting, so it shows checked when the bit is clear.
  for (const FlagControl& c : table) checks[c.id] = ((flags & c.bit) != 0) != c.inverted;
  return checks;
}

uint32_t FlagsOf(FlagTable table, uint32_t flags, const CheckStates& checks, uint32_t kindMask,
                 uint32_t kind) {
  // Owned bits and kind bits are cleared first, and afterwards bits are only ORed in. Two ids that
  // share a bit therefore set it when either one asks, and an id missing from checks counts as
  // unchecked.
  uint32_t out = flags & ~(OwnedBits(table) | kindMask);
  for (const FlagControl& c : table) {
    auto it = checks.find(c.id);
    const bool checked = it != checks.end() && it->second;
    if (checked != c.inverted) out |= c.bit;
  }
  return out | kind;
}

}  // namespace bvk::editors
