#pragma once
// What the Feeds and Users/Groups cards share: a list of the records of one file (list 100) with
// Add (110), Edit (120) and Remove (130) beside it, the records held in a RecordListModel, the
// list drawn from the model, and the save of the changed records remotely or into the file. A
// card gives its file, the image of a record, and what Add and Edit do.
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <string>

#include "applet/appletcard.h"
#include "applet/listhelpers.h"
#include "applet/recordlist.h"
#include "uikit/plaintext.h"

namespace bvk::applet {

template <class R>
class RecordListCard : public AppletCard {
 public:
  explicit RecordListCard(int dialogId);

  bool SaveData() override { return SaveRecordList(model_, FilePath()); }
  bool SetDirty(bool changed) override { return StoreDirty(changed); }
  bool IsDirty() override { return Dirty(); }
  void EvCommand(int id, ui::Notify notify) override;

  RecordListModel<R>& Model() { return model_; }

 protected:
  static constexpr int kList = 100;

  virtual std::string FilePath() const = 0;
  virtual int ImageOf(const R& record) const = 0;
  virtual void Add() = 0;
  virtual void Edit() = 0;

  // The whole list from the model, and one line again.
  void Fill();
  void ShowItem(int index);
  void Remove();
  void EnableButtons() { Enable({120, 130}, ListFirstSelected(*this, kList) >= 0); }

  RecordListModel<R> model_;
};

template <class R>
RecordListCard<R>::RecordListCard(int dialogId) : AppletCard(dialogId) {
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* list = Named(new QTreeWidget, kList);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformRowHeights(true);
  row->addWidget(list, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(Named(new QPushButton("&Add"), 110));
  buttons->addWidget(Named(new QPushButton("&Edit"), 120));
  buttons->addWidget(Named(new QPushButton("&Remove"), 130));
  buttons->addStretch();
  row->addLayout(buttons);
  top->addLayout(row, 1);
  AddCardButtons(top);
  Enable({120, 130}, false);
}

template <class R>
void RecordListCard<R>::EvCommand(int id, ui::Notify notify) {
  if (id == kList) {
    if (notify == ui::Notify::kDblClk) Edit();
    else EnableButtons();
    return;
  }
  if (notify != ui::Notify::kClick) return;
  switch (id) {
    case 110: Add(); return;
    case 120: Edit(); return;
    case 130: Remove(); return;
    default: AppletCard::EvCommand(id, notify);
  }
}

template <class R>
void RecordListCard<R>::Fill() {
  ControlAs<QTreeWidget>(kList)->clear();
  for (size_t i = 0; i < model_.Items().size(); ++i) {
    ListInsertItem(*this, kList, ListItem{});
    ShowItem(static_cast<int>(i));
  }
  EnableButtons();
}

template <class R>
void RecordListCard<R>::ShowItem(int index) {
  const R& r = model_.Items()[static_cast<size_t>(index)].record;
  ListItem item;
  ListGetItem(*this, kList, index, item);
  item.text = ui::PlainText(r.name);
  item.image = ImageOf(r);
  ListSetItem(*this, kList, item);
  ControlAs<QTreeWidget>(kList)->topLevelItem(index)->setText(1, ui::PlainText(r.description));
}

template <class R>
void RecordListCard<R>::Remove() {
  const int index = ListFirstSelected(*this, kList);
  if (index >= 0 && index < static_cast<int>(model_.Items().size())) {
    model_.Remove(static_cast<size_t>(index));
    ListDeleteItem(*this, kList, index);
    Changed();
  }
  Enable({120, 130}, false);
}

}  // namespace bvk::applet
