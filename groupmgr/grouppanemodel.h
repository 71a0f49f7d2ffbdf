#pragma once
// The property pane's rules apart from its view: which check box shows which GroupRecord flag
// (one table for load, store and tests), the texts of the name and the statistics, when Save
// may be pressed, and the lists joined back into their fields.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog.h"

namespace bvk::groupmgr {

struct FlagBox {
  int id;          // check box or radio button
  uint32_t flag;
  bool inverted;   // checked when the flag is clear
};
// Newsgroup 150, posting 200, public 210, size limit 220, mail copy 240, own expiry 270. The
// other radio of each pair (160, 260) is the complement of 150 and 270.
extern const std::vector<FlagBox> kFlagBoxes;

bool FlagBoxChecked(const FlagBox& box, uint32_t flags);
// The flags of the table rebuilt from the boxes; every other bit of `flags` is kept.
uint32_t StoreFlagBoxes(uint32_t flags, const std::function<bool(int id)>& checked);

// "*" for the root record (empty name), "name.*" for a set of newsgroups, else the name.
std::string PaneNameText(std::string_view name, bool newsgroup);
// The group name behind a shown name ("comp.lang.*" gives comp.lang).
std::string NameOfPaneText(std::string_view text);

std::string ArticleCountText(int32_t count, int32_t low, int32_t high);
std::string BytesText(int32_t bytes);
// "dd.mm.yyyy  hh:mm" of a DOS date and time.
std::string DosStampText(uint16_t date, uint16_t time);

// Save is possible: a name without blanks that is not "*", and a number of at least 1 in the
// size and expiry fields while their boxes are checked.
bool CanSavePane(std::string_view nameText, bool sizeLimit, std::string_view sizeText, bool ownExpiry,
                 std::string_view expiryText);
// The leading decimal number of a text (0 for none), as the edits are read.
int32_t NumberOfText(std::string_view text);

// The items joined by ";", or nullopt when the text would not fit a field of `width` bytes
// (NUL included).
std::optional<std::string> JoinFieldList(const std::vector<std::string>& items, size_t width);
// The non-empty ";"-separated rules of a record's field.
std::vector<std::string> SplitFilterRules(std::string_view rules);

constexpr size_t kFilterRulesFieldWidth = 512;
constexpr size_t kPermittedNamesWidth = 8192;

}  // namespace bvk::groupmgr
