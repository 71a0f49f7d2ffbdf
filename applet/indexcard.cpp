/*
 * Common behaviour of the cards. A card reaches the strip through its owning sheet, builds the
 * shared button row and turns button clicks into the sheet's OK, Cancel and Apply. It also moves
 * keyboard focus between its own controls and the strip. Until SetOwner runs, every call that
 * needs the sheet does nothing.
 */
#include "applet/indexcard.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

#include "applet/indexdialog.h"
#include "applet/indextab.h"
#include "uikit/uiservices.h"

namespace bvk::applet {

TIndexCard::TIndexCard(int resourceId) : resourceId_(resourceId) {}

TIndexCard::~TIndexCard() = default;

TIndexTab* TIndexCard::Strip() const { return owner_ ? owner_->Strip() : nullptr; }

void TIndexCard::EnableTab(int index, bool enable) {
  if (TIndexTab* strip = Strip()) strip->EnableTab(index, enable);
}

bool TIndexCard::IsTabEnabled(int index) const {
  TIndexTab* strip = Strip();
  return strip && strip->IsTabEnabled(index);
}

void TIndexCard::AddCardButtons(QBoxLayout* layout, bool help, bool apply) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  if (help) row->addWidget(Named(new QPushButton("Help"), ui::kIdHelp));
  row->addWidget(Named(new QPushButton("OK"), ui::kIdOk));
  row->addWidget(Named(new QPushButton("Cancel"), ui::kIdCancel));
  if (apply) {
    auto* button = Named(new QPushButton("A&pply"), kIdApply);
    // Apply starts disabled; StoreDirty enables it.
    button->setEnabled(false);
    row->addWidget(button);
  }
  layout->addLayout(row);
}

void TIndexCard::EvCommand(int id, ui::Notify notify) {
  // Only clicks act, and only once the card belongs to a sheet.
  if (notify != ui::Notify::kClick) return;
  if (!owner_) return;
  if (id == ui::kIdOk) owner_->CmOk();
  else if (id == ui::kIdCancel) owner_->CmCancel();
  else if (id == kIdApply) owner_->SaveData();
  else if (id == ui::kIdHelp) CmHelp();
}

void TIndexCard::CmHelp() { ui::Services().Help(resourceId_); }

bool TIndexCard::Loading() const { return owner_ && owner_->Loading(); }

void TIndexCard::Changed() {
  // The loading check is what keeps SetData's own control changes from marking the sheet.
  if (owner_ && !owner_->Loading()) owner_->SetDirty(true);
}

bool TIndexCard::StoreDirty(bool changed) {
  Enable({kIdApply}, changed);
  dirty_ = changed;
  return true;
}

bool TIndexCard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    TIndexTab* strip = Strip();
    // Page keys reach the strip from any watched control of the card, before the control itself
    // handles them.
    if (strip && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) return strip->TurnByKey(key);
  }
  return ui::UiPage::eventFilter(watched, event);
}

bool TIndexCard::focusNextPrevChild(bool next) {
  TIndexTab* strip = Strip();
  QWidget* focus = focusWidget();
  if (strip && focus && isAncestorOf(focus)) {
    QWidget* edge = nullptr;
    // Walks the focus chain for the card's own enabled, visible tab stops; edge ends as the first
    // one going backward and the last one going forward.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
      if (!isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(this))
        continue;
      if (!next && !edge) edge = w;  // the first tab stop
      if (next) edge = w;            // ends on the last
    }
    // Only when focus sits on that edge does Tab leave the card for the strip; otherwise normal
    // focus movement runs.
    if (edge == focus) {
      strip->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return ui::UiPage::focusNextPrevChild(next);
}

}  // namespace bvk::applet
