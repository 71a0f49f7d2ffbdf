#pragma once
// The Feeds card (dialog 1020): the records of feeds.dat (pull and push feeds, client entries,
// import feeds) in load order, new ones last. Add, Edit and Remove change the card's list; the
// save sends or writes only the removals and the records an editor returned with OK. A record of
// a kind no editor serves (export, none, several) is listed and saved unchanged.
#include "applet/appletcard.h"
#include "applet/recordlist.h"

namespace bvk::applet {

// The list image of a loaded feed record: 3 import, 2 client entry, 1 push, 0 pull.
int FeedImage(uint32_t flags);
// The editor a record opens: its one kind bit (pull, push, client or import), 0 for none.
uint32_t FeedEditorKind(uint32_t flags);

class FeedsDlg : public AppletCard {
 public:
  FeedsDlg();

  bool SaveData() override;
  void SetData() override;
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }
  void EvCommand(int id, ui::Notify notify) override;

  RecordListModel<FeedRecord>& Model() { return model_; }

 protected:
  void SetupWindow() override;

 private:
  bool LoadRemote(admin::AdminChannel& channel, std::vector<FeedRecord>& records);
  void Fill();
  void ShowItem(int index);
  void Add();
  void Edit();
  void Remove();
  void EnableButtons();

  RecordListModel<FeedRecord> model_;
};

}  // namespace bvk::applet
