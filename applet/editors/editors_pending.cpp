// Stand-ins until the record editors are built: each says so and changes nothing.
#include "applet/editors/editors.h"

#include "uikit/uiservices.h"

namespace bvk {

namespace {
bool NotBuilt(EditorContext& context) {
  context.ui.MessageText("This editor is not built yet", "BRANTOVIK", ui::kMbOk | ui::kMbIconInformation);
  return false;
}
}  // namespace

bool EditFeed(QWidget*, FeedRecord&, EditorContext& context) { return NotBuilt(context); }
bool EditClientEntry(QWidget*, FeedRecord&, EditorContext& context) { return NotBuilt(context); }
bool EditImportFeed(QWidget*, FeedRecord&, EditorContext& context) { return NotBuilt(context); }
bool EditUser(QWidget*, UserRecord&, const std::vector<UserRecord>&, EditorContext& context) {
  return NotBuilt(context);
}
bool ImportUsers(QWidget*, std::vector<UserRecord>&, EditorContext& context) { return NotBuilt(context); }

}  // namespace bvk
