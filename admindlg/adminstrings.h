#pragma once
// Numbers of the texts the administration dialogs show (the table itself is adminstrings.cpp).
namespace bvk::admin {

constexpr int kStrError = 4030;
constexpr int kStrSocketError = 4105;
constexpr int kStrHostUnknown = 4106;
constexpr int kStrNoResponse = 4107;
constexpr int kStrInvalidPassword = 4109;
constexpr int kStrGeneralFailure = 4111;
constexpr int kStrConnectionBroken = 4112;
constexpr int kStrSuccess = 5129;
constexpr int kStrDsnFits = 20000;
constexpr int kStrDsnDoesNotFit = 20001;
constexpr int kStrTableCreated = 20004;
constexpr int kStrTableFailed = 20005;
// Texts of ours, beyond the original table.
constexpr int kStrNowLocal = 29101;
constexpr int kStrDropConfirm = 29102;
constexpr int kStrNotInstalled = 29104;

void AddAdminStrings();

}  // namespace bvk::admin
