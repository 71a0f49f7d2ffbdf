/*
 * Registers the notifier's texts under numeric ids: 1000 tray tooltip, 2000–2200 menu items,
 * 3000–3200 headline box, 4000/4100 the first-start message.
 */
#include "notifier/tidewellstrings.h"

#include "uikit/strings.h"

namespace bvk::tide {

void AddTidewellStrings() {
  ui::AddStrings({
      {1000, "BRANTOVIK Tidewell"},
      {2000, "&Current Tidewell"},
      {2100, "&Properties"},
      {2200, "&Stop Tidewell"},
      {3000, "*** Tidewell *** Tidewell *** Tidewell ***"},
      {3100, "The following Tidewell topics are available now:"},
      {3200, "Would you like to get more information about it ?"},
      {4000, "Install ?"},
      {4100, "BRANTOVIK Tidewell is not installed on this system. You need to se set some options first, "
             "that the software can work."},
  });
}

}  // namespace bvk::tide
