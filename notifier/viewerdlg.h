#pragma once
// The article viewer: the cached articles one by one (at most 100, listed once when it opens),
// with Subject, From and Date, a counter and the text. Everything shown comes from the network
// and is shown as cleaned plain text.
#include <string>
#include <vector>

#include "uikit/uidialog.h"

namespace bvk::tide {

class ViewerDlg : public ui::UiDialog {
 public:
  // files: the cache files to show, in order.
  explicit ViewerDlg(std::vector<std::string> files, QWidget* parent = nullptr);

  void EvCommand(int id, ui::Notify notify) override;
  int Index() const { return index_; }
  int Count() const { return int(files_.size()); }
  // Shows the current file; false when it could not be read.
  bool ShowViewerArticle();

 protected:
  void SetupWindow() override;

 private:
  std::vector<std::string> files_;
  int index_ = 0;
};

}  // namespace bvk::tide
