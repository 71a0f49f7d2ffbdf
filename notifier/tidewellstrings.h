#pragma once
// The notifier's texts in the string table, and its control and command numbers.
namespace bvk::tide {

// Adds the texts once; safe to call again.
void AddTidewellStrings();

// Commands of the tray menu and the pop-up ticker.
constexpr int kCmdCurrent = 1126;
constexpr int kCmdProperties = 1127;
constexpr int kCmdStop = 1128;
constexpr int kCmdPopupClick = 2222;

}  // namespace bvk::tide
