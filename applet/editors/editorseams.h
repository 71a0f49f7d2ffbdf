#pragma once
// What an editor takes from its context: the tools' UiServices and, in remote mode, the
// administration session.
#include "admindlg/adminchannel.h"
#include "applet/editors/editors.h"
#include "uikit/uiservices.h"

namespace bvk {

// The session of a remote-mode context, or null in local mode. The mode is fixed when an editor
// opens; a session that ends meanwhile answers nothing, and nothing local is written instead.
inline admin::AdminChannel* SessionOf(const EditorContext& context) {
  return context.channel;
}
inline ui::UiServices& ServicesOf(const EditorContext& context) { return context.ui; }
// The Flags whose create options a new record takes: the administered service's.
uint32_t ServiceFlagsOf(const EditorContext& context);

}  // namespace bvk
