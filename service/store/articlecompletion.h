#pragma once
// Completion of a received article's header before it is stored: generated Message-ID and
// Date, the Path with the own host in front, the Xref line, and the Newsgroups list split into
// its items.
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvk {

constexpr size_t kPathWidth = 1023;
constexpr size_t kXrefWidth = 1023;

// Takes the process-wide message-id counter (0..9999) and advances it, in one atomic step.
int TakeMessageIdCounter();
// For tests: the next value TakeMessageIdCounter returns.
void ResetMessageIdCounter(int next = 0);

// "yymmddhhmmss" of the local time, the counter as four digits, "@" and the host.
std::string FormatMessageId(const std::tm& local, int counter, std::string_view hostName);

// The host, then the received Path behind its own separator ("!", or "," or ";" when the
// received Path uses them, ";" winning); cut to kPathWidth.
std::string CompletePath(std::string_view hostName, std::string_view receivedPath);

// The items of a Newsgroups value, trimmed, empty ones left out. An item runs to the first ","
// of the rest; without one, to the first ";"; without one, to the first "!".
std::vector<std::string> SplitNewsgroups(std::string_view value);

// "host group:n group:n ..." cut to kXrefWidth.
std::string FormatXref(std::string_view hostName,
                       const std::vector<std::pair<std::string, long>>& entries);

}  // namespace bvk
