#pragma once
// The newsgroup page that the feed and user editors share: the available tree 610 with its count
// 612, the selected tree 620 (group patterns or access list), the pattern edit 630 and the
// buttons 640 include/allow, 650 exclude/deny and 660 remove. The owner handles 615 and 617
// (download or local groups) through Download() and ShowLocalGroups().
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/editors/feededitormodel.h"
#include "applet/editors/groupdownload.h"
#include "uikit/uidialog.h"

class QTreeWidget;

namespace bvk::editors {

struct NewsgroupPageTexts {
  const char* include;
  const char* exclude;
  bool downloadButton;  // 615 "Download groups from server" beside 617
};

class NewsgroupPage {
 public:
  NewsgroupPage(ui::UiControls& controls, const NewsgroupPageTexts& texts);
  QWidget* Widget() const { return widget_; }

  // After the dialog's Setup(): the selected tree from the entries.
  void Load(const std::vector<PatternEntry>& entries);
  std::vector<PatternEntry> Entries() const;
  // Handles the page's commands; true when it did. `added` runs after include or exclude.
  bool Command(int id, ui::Notify notify);
  std::function<void()> added;

  void ShowLocalGroups();
  GroupListDownload& Download() { return *download_; }
  QTreeWidget* Available() const;
  QTreeWidget* Selected() const;

 private:
  void AddPattern(bool excluded);
  ui::UiControls& controls_;
  QWidget* widget_;
  std::unique_ptr<GroupListDownload> download_;
};

}  // namespace bvk::editors
