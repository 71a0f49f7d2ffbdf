/*
 * Registers the English texts of the administration dialogs under the numbers declared in
 * adminstrings.h, once per process.
 */
#include "admindlg/adminstrings.h"

#include "uikit/strings.h"

namespace bvk::admin {

void AddAdminStrings() {
  // The lambda initialises a function-local static, so ui::AddStrings runs on the first call only.
  // Later calls find the static set and add nothing.
  static const bool added = [] {
    ui::AddStrings({
        {kStrError, "Error"},
        {kStrSocketError, "Socket error !"},
        {kStrHostUnknown, "The hostname is unknown !"},
        {kStrNoResponse, "The host does not respond !"},
        {kStrInvalidPassword, "Invalid password !"},
        {kStrGeneralFailure, "General failure !"},
        {kStrConnectionBroken, "The connection is broken !"},
        {kStrSuccess, "Success"},
        {kStrDsnFits,
         "The record structure of this data source is suitable use for BRANTOVIK event logging. Do "
         "you want to use this data source for BRANTOVIK event logging ?"},
        {kStrDsnDoesNotFit,
         "The record structure has not this right format to use for BRANTOVIK logging. Do you want "
         "to setup this data source to use for BRANTOVIK event logging ?"},
        {kStrTableCreated,
         "The record structure was created successfully. You can use this data source for BRANTOVIK "
         "event loggin now."},
        {kStrTableFailed,
         "The data source creation failed. Maybe the login name or password is wrong. Please look at "
         "your ODBC log."},
        {kStrNowLocal, "The administration session has ended; you are working on the local system now."},
        {kStrDropConfirm,
         "The table %1 will be dropped and created again: every row it holds is lost. Do you want to "
         "go on ?"},
        {kStrNotInstalled, "Not installed"},
    });
    // The value exists only so the lambda can initialise the static; the cast below keeps it from
    // counting as unused.
    return true;
  }();
  (void)added;
}

}  // namespace bvk::admin
