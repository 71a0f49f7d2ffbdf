#pragma once
// The base of every card of a tab-card sheet: a page of controls that the strip shows while its
// tab is selected. The card reaches its sheet (Owner) for the data protocol: an edit calls
// Owner()->SetDirty(true), Apply (1111) Owner()->SaveData(), and OK and Cancel act for the whole
// sheet. Tab out of the last control (Shift+Tab out of the first) returns to the strip; Page Up
// and Page Down from any control turn the tab.
#include "uikit/uidialog.h"

class QBoxLayout;

namespace bvk::applet {

class TIndexDialog;
class TIndexTab;

constexpr int kIdApply = 1111;

class TIndexCard : public ui::UiPage {
 public:
  explicit TIndexCard(int resourceId);
  ~TIndexCard() override;

  int ResourceId() const { return resourceId_; }
  TIndexDialog* Owner() const { return owner_; }
  void SetOwner(TIndexDialog* owner) { owner_ = owner; }

  // The data protocol.
  virtual bool SaveData() { return true; }
  virtual void SetData() {}
  virtual bool SetDirty(bool) { return true; }
  virtual bool IsDirty() { return false; }

  void EnableTab(int index, bool enable);
  bool IsTabEnabled(int index) const;

  // Runs the card's set-up once (the strip calls it when it sets up).
  void SetupCard() { Setup(); }
  void EvCommand(int id, ui::Notify notify) override;

 protected:
  // The common buttons: Help (9) when `help`, OK (1), Cancel (2), Apply (1111) when `apply`.
  void AddCardButtons(QBoxLayout* layout, bool help = true, bool apply = true);
  // An edit of the user (not of SetData): marks the whole sheet changed.
  void Changed();
  // Enables Apply by the flag and keeps it.
  bool StoreDirty(bool changed);
  bool Dirty() const { return dirty_; }
  bool Loading() const;
  void CmHelp();

  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  TIndexTab* Strip() const;
  int resourceId_;
  TIndexDialog* owner_ = nullptr;
  bool dirty_ = false;
};

}  // namespace bvk::applet
