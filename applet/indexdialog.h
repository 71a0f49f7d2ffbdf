#pragma once
// The tab-card sheet: a dialog whose only control is the strip, with one card per tab. OK saves
// every card (the first that refuses keeps the sheet open) and closes through CanClose; Cancel
// asks "Save your changes ?" when a card holds changes. Without cards there is no strip and the
// sheet is a plain dialog.
#include "applet/indextab.h"
#include "uikit/uidialog.h"

namespace bvk::applet {

class TIndexCard;

class TIndexDialog : public ui::UiDialog {
 public:
  TIndexDialog(QWidget* parent, int rows, long style, int tabWidth);
  ~TIndexDialog() override;

  void Add(const QString& title, TIndexCard* card, bool enabled);
  TIndexTab* Strip() const { return strip_; }
  long Style() const { return style_; }

  virtual bool SaveData();
  virtual void SetData();
  virtual bool SetDirty(bool dirty);
  bool IsDirty() const { return strip_ && strip_->IsDirty(); }
  // True while the sheet fills its cards, so that programmatic changes mark nothing.
  bool Loading() const { return loading_ > 0; }

  void CmOk() override;
  void CmCancel() override;
  void accept() override;

 protected:
  void SetupWindow() override;
  // Asked when the sheet closes as OK; false keeps it open.
  virtual bool CanClose() { return true; }
  void keyPressEvent(QKeyEvent* event) override;

  // Counts a load in progress for its life.
  class LoadGuard {
   public:
    explicit LoadGuard(TIndexDialog& d) : d_(d) { ++d_.loading_; }
    ~LoadGuard() { --d_.loading_; }
   private:
    TIndexDialog& d_;
  };

 private:
  long style_;
  TIndexTab* strip_;
  int loading_ = 0;
};

}  // namespace bvk::applet
