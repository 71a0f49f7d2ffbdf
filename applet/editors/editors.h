#pragma once
// The record editors of the Feeds and Users/Groups cards: modal dialogs that receive a record
// owned by the calling card, fill their controls from it, write it back only on OK (true) and
// leave it untouched on Cancel (false). Each keeps the flags and fields it does not show.
#include <cstdint>
#include <optional>
#include <vector>
#include "common/feedrecord.h"
#include "common/userrecord.h"
class QWidget;
namespace bvk {
namespace ui {
class UiServices;
}
namespace admin {
class AdminChannel;
}
struct EditorContext {
  ui::UiServices& ui;
  admin::AdminChannel* channel = nullptr;  // remote mode when set (group-list download, remote lists)
  std::optional<uint32_t> serviceFlags = std::nullopt;  // the administered service's Flags; unset: this machine's
};
bool EditFeed(QWidget* parent, FeedRecord& record, EditorContext& context);  // pull and push feeds
bool EditClientEntry(QWidget* parent, FeedRecord& record, EditorContext& context);
bool EditImportFeed(QWidget* parent, FeedRecord& record, EditorContext& context);
bool EditUser(QWidget* parent, UserRecord& record, const std::vector<UserRecord>& all,
              EditorContext& context);
// Reads a user import file chosen by the user; the new users are appended to `users`.
bool ImportUsers(QWidget* parent, std::vector<UserRecord>& users, EditorContext& context);
}  // namespace bvk
