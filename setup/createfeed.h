#pragma once
// The first entries of a feeds file, as the installer asks for them.
#include <string>
#include <string_view>

namespace bvk {

// Schedules of the installer's feeds: once at 04:00 Monday to Friday when a dial-up entry is
// used, else once at 02:15 every day.
constexpr const char* kDialupFeedSchedule = "480000000310";
constexpr const char* kDirectFeedSchedule = "270000001270";

// Creates or extends the feeds file named in the ";"-terminated request fields. Records
// are written in the form the file has (a new or empty file gets the short form). False when the
// file cannot be written or is in neither form.
bool CreateFeedsFromFields(std::string_view request);

}  // namespace bvk
