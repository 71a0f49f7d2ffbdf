#pragma once
// Numbers of the texts the control-panel applet shows (the table itself is appletstrings.cpp).
namespace bvk::applet {

constexpr int kStrNotInstalled = 4001;
constexpr int kStrNotStarted = 4002;
constexpr int kStrStarted = 4003;
constexpr int kStrPaused = 4004;
constexpr int kStrLevelFirst = 4016;  // 4016 "No Logging" .. 4021 "Extended Debug-Level"
constexpr int kStrSaveChanges = 4027;
constexpr int kStrSaveCaption = 4028;
constexpr int kStrError = 4030;
constexpr int kStrVersion = 4033;
constexpr int kStrCannotOpenViewer = 4035;
constexpr int kStrCaptionLocal = 4079;
constexpr int kStrCaptionRemote = 4080;
constexpr int kStrConnectFailed = 4082;
constexpr int kStrProgramFilter = 4094;
constexpr int kStrMinutes = 4102;
constexpr int kStrHours = 4103;
constexpr int kStrDays = 4104;
constexpr int kStrMonths = 4114;
constexpr int kStrConnectedTo = 4118;
constexpr int kStrLocalSystem = 4119;
constexpr int kStrWeekdays = 4120;
constexpr int kStrTabFirst = 5001;  // 5001 "System" .. 5006 "Info"
constexpr int kStrSupportSent = 6000;
constexpr int kStrSupportCaption = 6001;
// Texts of ours, beyond the original table.
constexpr int kStrRefused = 29201;
constexpr int kStrLocalSaveFailed = 29202;
constexpr int kStrSupportFailed = 29203;
constexpr int kStrNoEditor = 29204;
constexpr int kStrPortRefused = 29205;
constexpr int kStrIncompleteReply = 29206;
constexpr int kStrUnsafeField = 29207;
constexpr int kStrPasswordNotProtected = 29208;
constexpr int kStrRemoteStopped = 29209;

void AddAppletStrings();

}  // namespace bvk::applet
