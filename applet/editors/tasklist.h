#pragma once
// The task tree 410 of the feed and import editors with its buttons 420 Add, 430 Edit and 440
// Remove: one entry per schedule task, showing its sentence and keeping its timer string. The
// schedule editor runs nested through UiServices.
#include <QWidget>

#include <string>
#include <vector>

#include "uikit/uidialog.h"
#include "uikit/uiservices.h"

class QTreeWidget;

namespace bvk::editors {

class TaskList {
 public:
  // importForm: the sentences and the editor of import feeds (TScheduleDlg2).
  TaskList(ui::UiControls& controls, ui::UiServices& services, bool importForm);
  QWidget* Widget() const { return widget_; }

  void Load(const std::vector<std::string>& timers);
  std::vector<std::string> Timers() const;
  bool Command(int id, ui::Notify notify);

 private:
  QTreeWidget* Tree() const;
  void Add(const std::string& timer, bool replaceSelected);
  ui::UiControls& controls_;
  ui::UiServices& services_;
  bool importForm_;
  QWidget* widget_;
};

}  // namespace bvk::editors
