#pragma once
// Numbers of the texts the newsgroup manager shows (the table itself is groupstrings.cpp).
namespace bvk::groupmgr {

constexpr int kStrError = 4030;
constexpr int kStrDeleteAsk = 16027;
constexpr int kStrDeleteCaption = 16028;
constexpr int kStrSaveAsk = 16029;
constexpr int kStrSaveCaption = 16030;
constexpr int kStrNameExists = 16033;
constexpr int kStrNameCaption = 16034;
constexpr int kStrHostUnknown = 16065;
constexpr int kStrNoResponse = 16066;
constexpr int kStrInvalidLogin = 16069;
constexpr int kStrGeneralFailure = 16070;
constexpr int kStrConnectionBroken = 16071;
constexpr int kStrConnectFailed = 16072;
constexpr int kStrSocketError = 16073;
constexpr int kStrVersion = 16077;
constexpr int kStrDeleteSubgroups = 16090;
// Texts of ours, beyond the original table.
constexpr int kStrAppletMissing = 29201;
constexpr int kStrStoreRefused = 29202;
constexpr int kStrRulesTooLong = 29203;
constexpr int kStrNamesTooLong = 29204;
constexpr int kStrAccessTooLong = 29205;
constexpr int kStrDeleteFailed = 29206;
constexpr int kStrAccessStoreFailed = 29256;
constexpr int kStrFilterProblem = 29207;
constexpr int kStrManager = 29208;

void AddGroupStrings();

}  // namespace bvk::groupmgr
