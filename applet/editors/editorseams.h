#pragma once
// The two seams that EditorContext names, bound to the tools' own: the UiServices of uikit and
// the administration session of admindlg. A card builds them around what it holds:
//   bvk::UiServices ui(bvk::ui::Services());
//   bvk::AdminChannel session(*bvk::admin::AdminSocket());   // remote mode only
//   bvk::EditorContext context{ui, remote ? &session : nullptr};
#include "admindlg/adminchannel.h"
#include "applet/editors/editors.h"
#include "uikit/uiservices.h"

namespace bvk {

class UiServices {
 public:
  explicit UiServices(ui::UiServices& services) : services_(services) {}
  ui::UiServices& Get() const { return services_; }

 private:
  ui::UiServices& services_;
};

class AdminChannel {
 public:
  explicit AdminChannel(admin::AdminChannel& channel) : channel_(channel) {}
  admin::AdminChannel& Get() const { return channel_; }

 private:
  admin::AdminChannel& channel_;
};

// The session of a remote-mode context, or null in local mode. The mode is fixed when an editor
// opens; a session that ends meanwhile answers nothing, and nothing local is written instead.
inline admin::AdminChannel* SessionOf(const EditorContext& context) {
  return context.channel ? &context.channel->Get() : nullptr;
}
inline ui::UiServices& ServicesOf(const EditorContext& context) { return context.ui.Get(); }

}  // namespace bvk
