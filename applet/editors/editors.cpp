/*
 * Opens the record editors of the Feeds and Users/Groups cards. Each feed editor first checks the
 * record's kind bits and refuses another kind with a message, then runs its dialog through the
 * context's UI services, with the service Flags that new-record defaults come from. EditFeed wraps
 * the pull/push editor with the next-run stamps: it loads them under the old name, lets the dialog
 * edit a copy, then stores the changes. User editing works on the list of all users, read locally
 * or fetched line by line over the admin channel.
 */
#include "applet/editors/editors.h"

#include <QFile>

#include "admindlg/adminchannel.h"
#include "applet/editors/editfeeddlg.h"
#include "applet/editors/editorseams.h"
#include "applet/editors/editorsextra.h"
#include "applet/editors/feeddialogs.h"
#include "applet/editors/feedstamps.h"
#include "applet/editors/userdialogs.h"
#include "common/adminrecords.h"

namespace bvk {

using editors::FeedStamps;

namespace {

// Upper bound on the GETSTREAM indices requested, so the loop ends even if the channel never sends
// an empty or unparseable line.
constexpr int kMaxRemoteUsers = 100000;

// Keeps only the kind bits; 0 is a record of no kind yet, which every editor accepts.
uint32_t FeedKind(const FeedRecord& record) {
  return record.flags & (feedflags::kPull | feedflags::kPush | feedflags::kClient | feedflags::kImport |
                         feedflags::kExport);
}

// A record of another kind opens no editor; it is saved unchanged.
bool RefuseKind(EditorContext& context) {
  ServicesOf(context).MessageText(QStringLiteral("This editor cannot edit a feed of this kind; the record is kept as it is."),
                                  QStringLiteral("Edit Feed"), ui::kMbOk | ui::kMbIconInformation);
  return false;
}

}  // namespace

uint32_t ServiceFlagsOf(const EditorContext& context) {
  return context.serviceFlags.value_or(editors::ServiceFlagsForEditors());
}

bool EditFeedWithStamps(QWidget* parent, FeedRecord& record, FeedStamps& stamps, EditorContext& context) {
  const uint32_t kind = FeedKind(record);
  // A record with both kPull and kPush set matches neither value and is refused.
  if (kind != 0 && kind != feedflags::kPull && kind != feedflags::kPush) return RefuseKind(context);
  editors::EditFeedDlg dialog(parent, record, stamps, ServicesOf(context), SessionOf(context));
  dialog.SetServiceFlags(ServiceFlagsOf(context));
  return ServicesOf(context).RunDialog(dialog) == ui::kIdOk;
}

bool EditFeed(QWidget* parent, FeedRecord& record, EditorContext& context) {
  admin::AdminChannel* session = SessionOf(context);
  // The push bit decides; every other record, a new one included, uses the pull stamps.
  const uint32_t kind = (record.flags & feedflags::kPush) ? feedflags::kPush : feedflags::kPull;
  const std::string oldName = record.name;
  FeedStamps before;
  editors::LoadFeedStamps(oldName, kind, before, session);
  FeedStamps after = before;
  if (!EditFeedWithStamps(parent, record, after, context)) return false;
  // all is true when the feed had no name before or IsRename reports the name changed.
  const bool all = oldName.empty() || editors::IsRename(oldName, record.name);
  if (!editors::StoreChangedStamps(record.name, kind, before, after, all, session)) {
    ServicesOf(context).MessageText(QStringLiteral("The next-run stamps of this feed could not be stored."),
                                    QStringLiteral("Error"), ui::kMbOk | ui::kMbIconExclamation);
  }
  // A failed stamp store is reported but still returns true, since the record itself was accepted
  // with OK.
  return true;
}

bool LoadUsersForEditors(std::vector<UserRecord>& users, EditorContext& context) {
  users.clear();
  admin::AdminChannel* session = SessionOf(context);
  if (!session) return LoadUserRecords(users);
  // Asks for user #0, #1 and so on, one line each. The first line that fails to parse or has an
  // empty name ends the list with success; a missing reply clears the partial list and returns
  // false. If the channel closes between requests, the users read so far are returned with true.
  for (int i = 0; i < kMaxRemoteUsers && session->IsOpen(); ++i) {
    auto reply = session->Exchange("GETSTREAM USER #" + std::to_string(i), admin::ReplyKind::kLine);
    UserRecord record;
    if (!reply) {
      users.clear();
      return false;
    }
    if (!ParseUserLine(*reply, record) || record.name.empty()) return true;
    users.push_back(std::move(record));
  }
  return true;
}

bool EditClientEntry(QWidget* parent, FeedRecord& record, EditorContext& context) {
  const uint32_t kind = FeedKind(record);
  if (kind != 0 && kind != feedflags::kClient) return RefuseKind(context);
  std::vector<UserRecord> users;
  // Without the whole list the editor would drop every permitted name it cannot show.
  if (!LoadUsersForEditors(users, context)) return false;
  editors::ClientFeedDlg dialog(parent, record, users, ServicesOf(context));
  dialog.SetServiceFlags(ServiceFlagsOf(context));
  return ServicesOf(context).RunDialog(dialog) == ui::kIdOk;
}

bool EditImportFeed(QWidget* parent, FeedRecord& record, EditorContext& context) {
  const uint32_t kind = FeedKind(record);
  if (kind != 0 && kind != feedflags::kImport) return RefuseKind(context);
  editors::ImportFeedDlg dialog(parent, record, ServicesOf(context), SessionOf(context));
  dialog.SetServiceFlags(ServiceFlagsOf(context));
  return ServicesOf(context).RunDialog(dialog) == ui::kIdOk;
}

bool EditUserAndMembers(QWidget* parent, UserRecord& record, std::vector<UserRecord>& all, EditorContext& context) {
  editors::EditUserDlg dialog(parent, record, all, ServicesOf(context), SessionOf(context));
  if (ServicesOf(context).RunDialog(dialog) != ui::kIdOk) return false;
  // The member lists follow the trees with NT security too: members moved before the box was
  // ticked are moved all the same.
  if (editors::IsUserGroup(record)) {
    // A false result only brings the message; the user edit itself still returns true.
    if (!editors::ApplyGroupMembers(all, record.name, dialog.SelectedMembers())) {
      editors::ReportTooLong(ServicesOf(context), "list of groups of a member");
    }
  }
  return true;
}

bool EditUser(QWidget* parent, UserRecord& record, const std::vector<UserRecord>& all, EditorContext& context) {
  // The list is the card's and read-only here: member changes of a group need EditUserAndMembers.
  std::vector<UserRecord> copy = all;
  // The copy absorbs the member changes, so the caller's list stays unchanged.
  return EditUserAndMembers(parent, record, copy, context);
}

bool ImportUsers(QWidget* parent, std::vector<UserRecord>& users, EditorContext& context) {
  editors::ImportUserDlg dialog(parent, users, ServicesOf(context));
  // ImportUsers appends to `users` only through the dialog; the result is true only for OK.
  return ServicesOf(context).RunDialog(dialog) == ui::kIdOk;
}

}  // namespace bvk
