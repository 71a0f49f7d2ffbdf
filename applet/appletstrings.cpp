/*
 * Registers the applet's texts under their numbers, once per process, together with the
 * administration texts.
 */
#include "applet/appletstrings.h"

#include "admindlg/adminstrings.h"
#include "uikit/strings.h"

namespace bvk::applet {

void AddAppletStrings() {
  // The lambda runs only on the first call, so repeated calls never register the table again; the
  // language also makes that first run happen once if several threads call at the same moment.
  static const bool added = [] {
    // The administration texts go in with these, so one call prepares both tables for the sheet.
    admin::AddAdminStrings();
    // Named numbers from appletstrings.h and bare numbers sit side by side; the bare runs are
    // reached by offset, so kStrTabFirst + 2 is 5003, "Users/Groups", and kStrLevelFirst + 5 is
    // 4021. The %1 and %2 marks are filled from the caller's arguments, as Store passes the
    // record's name and the reply text.
    ui::AddStrings({
        {kStrNotInstalled, "Not installed"},
        {kStrNotStarted, "Not started"},
        {kStrStarted, "Started"},
        {kStrPaused, "Paused"},
        {4005, "Start pending"},
        {4006, "Stop pending"},
        {4007, "Continue pending"},
        {4008, "Pause pending"},
        {4016, "No Logging"},
        {4017, "Error-Level"},
        {4018, "Warning-Level"},
        {4019, "Information-Level"},
        {4020, "Debug-Level"},
        {4021, "Extended Debug-Level"},
        {kStrSaveChanges, "Save your changes ?"},
        {kStrSaveCaption, "Save ?"},
        {kStrError, "Error"},
        {kStrVersion, "Version %1"},
        {kStrCannotOpenViewer, "Cannot open log viewer '%1' !"},
        {kStrCaptionLocal, "BRANTOVIK NNTP Server -- <local>"},
        {kStrCaptionRemote, "BRANTOVIK NNTP Server -- <%1>"},
        {kStrConnectFailed, "The connection to '%1' failed.\n\n%2"},
        {kStrProgramFilter, "Program files|*.exe;*.com;*.bat"},
        {kStrMinutes, "Minutes"},
        {kStrHours, "Hours"},
        {kStrDays, "Days"},
        {kStrMonths, "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec"},
        {kStrConnectedTo, "   Connected to '%1'"},
        {kStrLocalSystem, "   <Local system>"},
        {kStrWeekdays, "Monday;Tuesday;Wednesday;Thursday;Friday;Saturday;Sunday"},
        {5001, "System"},
        {5002, "Feeds"},
        {5003, "Users/Groups"},
        {5004, "Options"},
        {5005, "Event-Log"},
        {5006, "Info"},
        {kStrSupportSent,
         "The support message to VELDRA SOFTWARE was create successfully and will be delivered during "
         "the next mail update. "},
        {kStrSupportCaption, "Support messages"},
        {kStrRefused, "The service refused to store '%1':\n%2"},
        {kStrLocalSaveFailed, "The file %1 could not be written; it is left as it was."},
        {kStrSupportFailed, "The support message could not be sent through the mail server '%1'."},
        {kStrNoEditor, "No editor serves this kind of record; it is kept as it is."},
        {kStrPortRefused, "The NNTP port must be a number from 1 to 65535."},
        {kStrIncompleteReply, "The service sent an incomplete answer."},
        {kStrUnsafeField, "'%1' holds a character that cannot be sent to the service (|, CR or LF)."},
        {kStrPasswordNotProtected,
         "A password of '%1' cannot be stored protected; the file is left as it was."},
        {kStrRemoteStopped,
         "The service on '%1' was stopped, which ended the administration session. You are working on "
         "the local system now."},
    });
    // The value only gives the static something to hold; the void cast below keeps it from
    // counting as unused.
    return true;
  }();
  (void)added;
}

}  // namespace bvk::applet
