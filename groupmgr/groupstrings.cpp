/*
 * Registers the manager's message and caption texts with the ui string table, each under its kStr
 * key.
 */
#include "groupmgr/groupstrings.h"

#include "uikit/strings.h"

namespace bvk::groupmgr {

// The limits of 511 and 8191 characters in the too-long messages are kFilterRulesFieldWidth and
// kPermittedNamesWidth minus the NUL that JoinFieldList reserves; they must change together with
// those widths.
void AddGroupStrings() {
  ui::AddStrings({
      {kStrError, "Error"},
      {kStrDeleteAsk, "Are you shure that you want to delete this records ?"},
      {kStrDeleteCaption, "Delete ?"},
      {kStrSaveAsk, "The current record was changed. Would you like to save it ?"},
      {kStrSaveCaption, "Save changes ?"},
      {kStrNameExists, "This newsgroup name already exists !"},
      {kStrNameCaption, "Newsgroup !"},
      {kStrHostUnknown, "The hostname is unknown !"},
      {kStrNoResponse, "The host does not respond !"},
      {kStrInvalidLogin, "Invalid login name !"},
      {kStrGeneralFailure, "General failure !"},
      {kStrConnectionBroken, "The connection is broken !"},
      {kStrConnectFailed, "The connection to '%1' failed.\n\n%2"},
      {kStrSocketError, "Socket error !"},
      {kStrVersion, "Version %1"},
      {kStrDeleteSubgroups, "This record has subgroups. Do you want to delete this subgroups too ?"},
      {kStrAppletMissing, "The control panel library %1 could not be loaded:\n%2"},
      {kStrStoreRefused, "The newsgroup %1 could not be stored."},
      {kStrRulesTooLong, "The filter rules do not fit their field of 511 characters."},
      {kStrNamesTooLong, "The permitted users and groups do not fit their list of 8191 characters."},
      {kStrAccessTooLong, "The newsgroup access list of %1 would not fit its field; nothing was saved."},
      {kStrDeleteFailed, "The newsgroup %1 could not be deleted."},
      {kStrAccessStoreFailed, "The newsgroup access list of %1 could not be stored."},
      {kStrFilterProblem, "%1"},
      {kStrManager, "BRANTOVIK Newsgroup-Manager -- %1"},
  });
}

}  // namespace bvk::groupmgr
