#pragma once
// What the cards need beyond the editors' contract:
// - EditFeedWithStamps: the feed editor over stamps that the caller holds (EditFeed reads and
//   writes them itself, where the feed lives, and only those the editor changed);
// - EditUserAndMembers: the user editor with the card's list writable, so that a group's member
//   changes reach the users' member-of lists (those users get the change mark);
// - LoadUsersForEditors: the users and groups that a client entry may permit.
// A save stays the card's: it merges the marked records into the current file by the name each
// had when it was loaded, and a renamed feed or client entry goes out remotely as DELETE of the
// old name before its EDIT (IsRename tells a rename).
#include <vector>

#include "applet/editors/editors.h"
#include "applet/editors/feededitormodel.h"

namespace bvk {

bool EditFeedWithStamps(QWidget* parent, FeedRecord& record, editors::FeedStamps& stamps, EditorContext& context);
bool EditUserAndMembers(QWidget* parent, UserRecord& record, std::vector<UserRecord>& all, EditorContext& context);
// Local: users.dat; remote: the service's users through the session. False when they could not
// be read (the list is then empty).
bool LoadUsersForEditors(std::vector<UserRecord>& users, EditorContext& context);

}  // namespace bvk
