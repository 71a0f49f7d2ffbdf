/*
 * Runs the tab-card sheet around its strip. The sheet owns the strip, lays it out on set-up and
 * passes the data protocol to it. LoadGuard counts loads, so that the cards' own changes during
 * set-up and SetData are not taken as edits.
 */
#include "applet/indexdialog.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "applet/appletstrings.h"
#include "applet/indexcard.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

TIndexDialog::TIndexDialog(QWidget* parent, int rows, long style, int tabWidth)
    : UiDialog(parent), style_(style), strip_(new TIndexTab(nullptr, rows, style, tabWidth)) {
  AddAppletStrings();
}

TIndexDialog::~TIndexDialog() { delete strip_; }

void TIndexDialog::Add(const QString& title, TIndexCard* card, bool enabled) {
  card->SetOwner(this);
  strip_->Add(title, card, enabled);
}

void TIndexDialog::SetupWindow() {
  // With no cards the strip is deleted, and every later call checks strip_ for null.
  if (strip_->Count() == 0) {
    delete strip_;
    strip_ = nullptr;
    return;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 3, 3);
  strip_->setParent(this);
  layout->addWidget(strip_);
  {
    LoadGuard guard(*this);
    strip_->SetupStrip();
  }
  QSize size;
  // The sheet is resized only when the strip asks to fit its largest card.
  if (strip_->GetDesiredSize(size)) resize(size);
  if (style_ & tabstyle::kCentre) ui::CentreOnScreen(this);
}

bool TIndexDialog::SaveData() {
  if (strip_) strip_->SaveCardData();
  return true;
}

void TIndexDialog::SetData() {
  LoadGuard guard(*this);
  if (strip_) strip_->SetCardData();
}

bool TIndexDialog::SetDirty(bool dirty) {
  if (strip_) strip_->SetDirty(dirty);
  return true;
}

void TIndexDialog::CmOk() {
  if (!strip_ || strip_->SaveCardData()) accept();
}

void TIndexDialog::accept() {
  if (CanClose()) QDialog::accept();
}

void TIndexDialog::CmCancel() {
  if (strip_ && strip_->IsDirty()) {
    if (ui::Services().MessageBox(kStrSaveChanges, kStrSaveCaption, ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes) {
      // Yes saves through CmOk, which stays open if a card refuses; No closes as Cancel without
      // saving.
      CmOk();
      return;
    }
  }
  CloseWindow(ui::kIdCancel);
}

void TIndexDialog::keyPressEvent(QKeyEvent* event) {
  if (strip_ && strip_->TurnByKey(event->key())) return;
  UiDialog::keyPressEvent(event);
}

}  // namespace bvk::applet
