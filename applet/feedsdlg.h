#pragma once
// The Feeds card (dialog 1020): the records of feeds.dat (pull and push feeds, client entries,
// import feeds) in load order, new ones last. Add, Edit and Remove change the card's list; the
// save sends or writes only the removals and the records an editor returned with OK. A record of
// a kind no editor serves (export, none, several) is listed and saved unchanged.
#include "applet/recordlistcard.h"

namespace bvk::applet {

// The list image of a loaded feed record: 3 import, 2 client entry, 1 push, 0 pull.
int FeedImage(uint32_t flags);
// The editor a record opens: its one kind bit (pull, push, client or import), 0 for none.
uint32_t FeedEditorKind(uint32_t flags);

class FeedsDlg : public RecordListCard<FeedRecord> {
 public:
  FeedsDlg() : RecordListCard(1020) {}

  void SetData() override;

 protected:
  void SetupWindow() override;
  std::string FilePath() const override;
  int ImageOf(const FeedRecord& record) const override;

 private:
  bool LoadRemote(admin::AdminChannel& channel, std::vector<FeedRecord>& records);
  void Add() override;
  void Edit() override;
};

}  // namespace bvk::applet
