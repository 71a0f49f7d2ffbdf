/*
 * Runs one news check over a blocking socket. It prepares and expires the cache, takes the
 * since-date from the profile or else from now, and connects. Then it pumps the CheckDialogue with
 * pieces of up to 512 bytes, sending whatever each piece's answer is. A wait that runs out, a
 * closed peer or a failed send ends the dialogue through OnNoData. The profile's Date and Time
 * move to now only when the dialogue reports SinceMayMove.
 */
#include "notifier/newscheck.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "notifier/checkdialogue.h"
#include "platform/net.h"
#include "platform/time.h"

namespace bvk::tide {

namespace {

// Waits for data up to waitMs; appends what came. False when nothing came or the peer closed.
bool ReceivePiece(int fd, std::string& out, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    // poll is retried when a signal interrupts it. A timeout and an error both end in false below.
    r = poll(&p, 1, waitMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char buf[512];
  ssize_t n;
  do {
    n = recv(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  // recv returning 0 means the peer closed; that counts the same as no data.
  if (n <= 0) return false;
  out.append(buf, size_t(n));
  return true;
}

}  // namespace

int64_t DateToSeconds(const std::tm& t) {
  // Days from 0000-03-01 by the civil calendar, so that leap days fall at a year's end.
  int64_t y = int64_t(t.tm_year) + 1900;
  const int m = t.tm_mon + 1;
  // January and February are counted as months 11 and 12 of the year before, so a leap day is the
  // last day of its counting year.
  if (m <= 2) --y;
  // The division rounds down for negative years too, so era -1 covers the years -400 to -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months are counted from March (March 0, February 11). (153 * index + 2) / 5 gives the days
  // before that month: for May, 308 / 5 = 61, which is 31 + 30.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.tm_mday - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe;
  return days * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

bool ExpireCache(const ArticleCache& cache, int expiration, std::time_t now) {
  // File times and the clock are both epoch seconds; DateToSeconds of their GMT forms keeps the
  // cache's day arithmetic and agrees with it across month and year ends.
  const std::tm gmt = GmtTime(now);
  // Subtracting the value for time 0 makes the result seconds since 1970, the same scale as file
  // times.
  const int64_t origin = DateToSeconds(GmtTime(0));
  cache.Expire(DateToSeconds(gmt) - origin, expiration);
  return true;
}

std::string SinceDateText(std::time_t t) {
  const std::tm g = GmtTime(t);
  char buf[32];
  // tm_year % 100 keeps two digits: 1998 gives "98" and 2005 gives "05".
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", g.tm_year % 100, g.tm_mon + 1, g.tm_mday);
  return buf;
}

std::string SinceTimeText(std::time_t t) {
  const std::tm g = GmtTime(t);
  char buf[32];
  // The seconds are always written as "00", so 23:50:59 gives "235000".
  std::snprintf(buf, sizeof buf, "%02d%02d00", g.tm_hour, g.tm_min);
  return buf;
}

int CheckNewNews(Profile& profile, const TidewellSettings& settings, ArticleCache& cache, Headlines& headlines,
                 std::time_t now, const CheckWaits& waits) {
  if (!cache.Prepare()) {
    std::fprintf(stderr, "bvktide: the cache directory %s is not usable\n", cache.Dir().c_str());
    return 0;
  }
  ExpireCache(cache, settings.expiration, now);
  CheckRequest request;
  request.groups = settings.groups;
  request.loginName = settings.loginName;
  request.password = settings.password;
  request.date = profile.GetString(kSection, "Date", "");
  request.time = profile.GetString(kSection, "Time", "");
  // With no stored date, the since-date is now. A first check therefore asks only for articles
  // newer than the moment it starts.
  if (request.date.empty()) {
    request.date = SinceDateText(now);
    request.time = SinceTimeText(now);
  }
  // A stored date without a time means midnight of that date.
  if (request.time.empty()) request.time = "000000";

  const int fd = ConnectWithTimeout(settings.host, settings.port, waits.connectMs);
  if (fd < 0) return 0;
  CheckDialogue dialogue(std::move(request), cache, headlines);
  std::string piece;
  while (!dialogue.Ended()) {
    piece.clear();
    if (!ReceivePiece(fd, piece, waits.receiveMs)) {
      dialogue.OnNoData();
      break;
    }
    const std::string send = dialogue.OnData(piece);
    if (!send.empty() && !SendAllBytes(fd, send)) {
      dialogue.OnNoData();
      break;
    }
  }
  close(fd);
  // The new since-date is `now`, the start of this check, not the moment the dialogue ended.
  if (dialogue.SinceMayMove()) {
    profile.Write(kSection, "Date", SinceDateText(now));
    profile.Write(kSection, "Time", SinceTimeText(now));
  }
  return dialogue.Added();
}

}  // namespace bvk::tide
