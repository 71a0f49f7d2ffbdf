#pragma once
// What a rebuild run counts and prints: its totals, the progress shown while it walks, the
// summary and the statistics, with numbers in the thousands form (1.234.567).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bvk {

// Where the run's texts go (the console, or a test's buffer).
using RebuildPrint = std::function<void(std::string_view)>;

constexpr int64_t kArticleRecordBytes = 172;  // group-index bytes per file seen

struct RebuildTotals {
  int64_t filesSeen = 0;     // every article file met, deleted ones included
  int64_t filesDeleted = 0;
  int64_t groups = 0;
  int64_t directories = 0;
  int64_t articleBytes = 0;     // sizes of the files seen
  int64_t groupIndexBytes = 0;  // 172 per file seen
  int64_t insertMs = 0;         // time spent in index inserts
  int64_t indexBytes = 0;       // index.dat (and its side list) after the run
};

// The rounded number with its digits in groups of three joined by "." (0 gives "0").
std::string FormatThousands(double number);

// "\n%d articles found in %d groups", with expiry the deleted count, then the processing time.
std::string SummaryText(const RebuildTotals& totals, bool expire, int64_t elapsedMs);
std::string StatisticsText(const RebuildTotals& totals);

// Progress after each item, one counter shared by the walk and the group list: without verbose
// a "." before every tenth item and a line end after 500; verbose lines overwrite each other.
class RebuildProgress {
 public:
  RebuildProgress(RebuildPrint print, bool verbose) : print_(std::move(print)), verbose_(verbose) {}
  bool Verbose() const { return verbose_; }
  // One item done; `line` is the verbose line (padded with blanks and cut to 79 characters).
  void Item(std::string_view line);
  void Print(std::string_view text) const { print_(text); }

 private:
  RebuildPrint print_;
  bool verbose_;
  int counter_ = 0;
};

}  // namespace bvk
