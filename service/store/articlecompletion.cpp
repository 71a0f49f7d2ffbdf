/*
 * Builds the header parts a received article is completed with: a Message-ID from the local time
 * and a process-wide counter, a Path with the own host in front, an Xref line, and the Newsgroups
 * items. The counter is the only shared state, advanced atomically. The Path and Xref are cut at a
 * UTF-8 boundary to their fixed widths.
 */
#include "service/store/articlecompletion.h"

#include <atomic>
#include <cstdio>

#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk {
namespace {

constexpr int kCounterSpan = 10000;
std::atomic<int> gMessageIdCounter{0};

}  // namespace

int TakeMessageIdCounter() {
  int current = gMessageIdCounter.load();
  // On a lost race, compare_exchange_weak reloads current and the loop retries, so concurrent
  // callers each take a different value. 9999 wraps to 0.
  while (!gMessageIdCounter.compare_exchange_weak(current, (current + 1) % kCounterSpan)) {
  }
  return current;
}

// Values past the span wrap: 10005 stores 5.
void ResetMessageIdCounter(int next) { gMessageIdCounter.store(next % kCounterSpan); }

std::string FormatMessageId(const std::tm& local, int counter, std::string_view hostName) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%04d", local.tm_year % 100,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                counter % kCounterSpan);
  std::string id = stamp;
  id += '@';
  id += hostName;
  return id;
}

std::string CompletePath(std::string_view hostName, std::string_view receivedPath) {
  std::string path(hostName);
  if (!receivedPath.empty()) {
    char separator = '!';
    // ';' is tested first, so host "h" with Path "a,b;c" gives "h;a,b;c".
    if (receivedPath.find(';') != std::string_view::npos) {
      separator = ';';
    } else if (receivedPath.find(',') != std::string_view::npos) {
      separator = ',';
    }
    path += separator;
    path += receivedPath;
  }
  return std::string(CutUtf8(path, kPathWidth));
}

std::vector<std::string> SplitNewsgroups(std::string_view value) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && IsBlank(value[pos])) ++pos;
    if (pos >= value.size()) break;
    std::string_view rest = value.substr(pos);
    size_t end = rest.find(',');
    // The comma is searched first across the whole rest: "x;y,z" yields "x;y" and "z".
    if (end == std::string_view::npos) end = rest.find(';');
    if (end == std::string_view::npos) end = rest.find('!');
    std::string_view item = rest.substr(0, end);
    item = TrimBlanks(item);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    pos += end + 1;
  }
  return items;
}

std::string FormatXref(std::string_view hostName,
                       const std::vector<std::pair<std::string, long>>& entries) {
  std::string xref(hostName);
  for (const auto& [group, number] : entries) {
    xref += ' ';
    xref += group;
    xref += ':';
    xref += std::to_string(number);
  }
  return std::string(CutUtf8(xref, kXrefWidth));
}

}  // namespace bvk
