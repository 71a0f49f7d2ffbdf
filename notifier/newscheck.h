#pragma once
// One news check over a socket: cache expiry, the since-date, the connection and the dialogue
// (checkdialogue.h). The since-date (Date, Time) is written only when the dialogue says the
// new-article list was handled whole; a server that cannot be reached changes nothing.
#include <cstdint>
#include <ctime>
#include <string>

#include "notifier/articlecache.h"
#include "notifier/headlines.h"
#include "notifier/tidewellsettings.h"
#include "platform/profile.h"

namespace bvk::tide {

struct CheckWaits {
  int connectMs = 60000;
  int receiveMs = 60000;  // for each piece of a reply
};

// Runs one check at `now`; returns the number of headlines added.
int CheckNewNews(Profile& profile, const TidewellSettings& settings, ArticleCache& cache, Headlines& headlines,
                 std::time_t now, const CheckWaits& waits = {});

// Deletes cache files older than the expiration; true.
bool ExpireCache(const ArticleCache& cache, int expiration, std::time_t now);
// Seconds from a fixed origin to a broken-down GMT date and time, by the Gregorian calendar.
int64_t DateToSeconds(const std::tm& gmt);
// The since-date texts of a moment: "yymmdd" and "hhmm00", GMT.
std::string SinceDateText(std::time_t t);
std::string SinceTimeText(std::time_t t);

}  // namespace bvk::tide
