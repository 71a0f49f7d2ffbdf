/*
 * Gives the Feeds card its behaviour on top of RecordListCard. A record's kind bits choose its
 * list image and its editor. Records load through the admin channel when a session exists and from
 * the local file otherwise. Add and Edit run one of three editors on a record and store the result
 * in the model only on OK.
 */
#include "applet/feedsdlg.h"

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "applet/appletstrings.h"
#include "applet/brantovikdlg.h"
#include "applet/listcards.h"
#include "applet/recordicons.h"
#include "common/adminrecords.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

using namespace feedflags;

int FeedImage(uint32_t flags) {
  // The tests run in order, so a record with both the import and push bits shows image 3.
  if (flags & kImport) return 3;
  if (flags & kClient) return 2;
  if (flags & kPush) return 1;
  return 0;
}

uint32_t FeedEditorKind(uint32_t flags) {
  const uint32_t kinds = flags & (kPull | kPush | kClient | kImport | kExport);
  // Only a single kind bit picks an editor: no bit, two bits such as pull and push, or export
  // alone give 0.
  switch (kinds) {
    case kPull: case kPush: case kClient: case kImport: return kinds;
    default: return 0;
  }
}

void FeedsDlg::SetupWindow() {
  ListSetImageList(*this, kList, FeedImages(), ImageListKind::kSmall);
  ListInsertColumn(*this, kList, "Feed name", 0, 145, 0);
  ListInsertColumn(*this, kList, "Description", 1, 155, 0);
  SetData();
}

bool FeedsDlg::LoadRemote(admin::AdminChannel& channel, std::vector<FeedRecord>& records) {
  return LoadRecordsRemote(channel, "FEED", [&records](std::string_view line) {
    FeedRecord record;
    // A line that does not parse fails the whole load; a record with an empty name ends the list.
    if (!ParseFeedLine(line, record)) return RemoteRecord::kBad;
    if (record.name.empty()) return RemoteRecord::kEnd;
    records.push_back(std::move(record));
    return RemoteRecord::kTaken;
  });
}

void FeedsDlg::SetData() {
  std::vector<FeedRecord> records;
  if (admin::AdminChannel* session = Session()) {
    if (!LoadRemote(*session, records)) records.clear();  // the sheet loads the local data again
  } else if (!LoadFeedRecords(records)) {
    records.clear();
  }
  model_.Load(std::move(records));
  Fill();
  // Freshly loaded data is no change, so Apply stays off.
  StoreDirty(false);
}

void FeedsDlg::Add() {
  const int choice = Hooks().pickMenu({"New client feed", "New pull feed", "New forward feed", "New import feed"});
  static constexpr uint32_t kKinds[] = {kClient, kPull, kPush, kImport};
  // A cancelled menu gives a negative choice and adds nothing.
  if (choice < 0 || choice > 3) return;
  FeedRecord record;
  record.flags = kKinds[choice];
  bool ok = false;
  if (record.flags == kClient) ok = Hooks().editClientEntry(this, record);
  else if (record.flags == kImport) ok = Hooks().editImportFeed(this, record);
  else ok = Hooks().editFeed(this, record);
  if (!ok) return;
  const size_t index = model_.Append(std::move(record));
  // An empty row is inserted first, and ShowItem fills it from the model entry at index.
  ListInsertItem(*this, kList, ListItem{});
  ShowItem(static_cast<int>(index));
  Changed();
}

void FeedsDlg::Edit() {
  const int index = ListFirstSelected(*this, kList);
  if (index < 0 || index >= static_cast<int>(model_.Items().size())) return;
  FeedRecord& record = model_.Items()[static_cast<size_t>(index)].record;
  // The editor works on a copy, so Cancel leaves the stored record untouched.
  FeedRecord edited = record;
  bool ok = false;
  switch (FeedEditorKind(record.flags)) {
    case kClient: ok = Hooks().editClientEntry(this, edited); break;
    case kImport: ok = Hooks().editImportFeed(this, edited); break;
    case kPull: case kPush: ok = Hooks().editFeed(this, edited); break;
    default:
      ui::Services().MessageBox(kStrNoEditor, kStrError, ui::kMbOk | ui::kMbIconInformation);
      return;
  }
  if (!ok) return;
  record = std::move(edited);
  model_.Mark(static_cast<size_t>(index));
  ShowItem(index);
  Changed();
}

std::string FeedsDlg::FilePath() const { return FeedsFilePath(); }

int FeedsDlg::ImageOf(const FeedRecord& record) const { return FeedImage(record.flags); }

}  // namespace bvk::applet
