#include "rebuild/rebuildmain.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/databaselock.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "rebuild/catalogconvert.h"
#include "rebuild/grouplist.h"
#include "rebuild/indexchunks.h"
#include "rebuild/indexdump.h"
#include "rebuild/rebuildoptions.h"
#include "rebuild/rebuildwalk.h"
#include "service/store/expiry.h"
#include "service/store/storeintent.h"

namespace bvk {

int RebuildMain(const std::vector<std::string>& args, const RebuildPrint& print) {
  print("BRANTOVIK Index Rebuild Utility (Version 1.0)\n");
  RebuildOptions options;
  if (!ParseRebuildOptions(args, options)) {
    print(UsageText());
    return 1;
  }
  // On defaults it would work on another database than the service's.
  std::string error;
  if (!ReadParameters(error)) {
    print("Error: " + error + "\n");
    return 2;
  }
  RegistryKey key;
  if (!key.Open(Hive::kLocalMachine, kParametersKey)) {
    print("Error: The service is not installed\n");
    return 2;
  }

  if (options.dump) {
    DumpIndexOrder(print);
    return 0;
  }
  // Held for the whole run when it can be had; without it nothing may be changed.
  auto database = std::make_unique<DatabaseLock>(DatabaseLock::kExclusive);
  if (!database->Held() && options.ChangesDatabase()) {
    print("Error: The service is running\n");
    return 3;
  }
  const bool offline = database->Held();
  // Stores a killed service cut off are taken back before the walk counts what they left.
  if (offline && options.ChangesDatabase()) RecoverStoreIntents();
  const int64_t now = LocalSecondsSince1980(Now());
  const auto start = std::chrono::steady_clock::now();

  if (options.conditional) {
    if (!ConvertOldCatalogs(true)) return 0;
    ConvertOldCatalogs(false);
    options.index = options.catalogs = true;
  } else if (offline) {
    const int converted = ConvertOldCatalogs(false);
    if (converted > 0) print("\n" + std::to_string(converted) + " Catalog files converted");
  }
  // An expiry a kill cut off is finished on the current catalogs, before the walk counts.
  if (offline && options.ChangesDatabase()) FinishInterruptedExpiry();

  RebuildProgress progress(print, options.verbose);
  RebuildWalk walk(options, now, progress);
  if (options.index) PrepareIndexRebuild();
  if (options.Walks()) {
    if (options.verbose) print("\nRunning rebuild...\n");
    walk.RebuildGroupTree("");
  }
  // An index without the records of a chunk that could not be written (a full disk) would hide
  // those articles from every reader by id: the old index stays instead, and the run says so.
  bool indexKept = false;
  if (options.index) {
    IndexChunkWriter& chunks = walk.Chunks();
    chunks.Finish();
    indexKept = !chunks.Complete() || !AssembleIndex(chunks.LastChunk());
    if (indexKept) DropIndexChunks();
  }
  RebuildTotals& totals = walk.Totals();
  totals.indexBytes = IndexTotalBytes("index.dat");

  if (options.Rewrites()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    print(SummaryText(totals, options.expire, elapsed.count()));
  }
  if (options.statistics) print(StatisticsText(totals));
  if (options.groupList) {
    std::FILE* file = options.listFile.empty() ? nullptr : std::fopen(options.listFile.c_str(), "wb");
    if (file) {
      if (options.verbose) print("\nCreating group list...\n");
      const int lines = WriteGroupList(file, progress);
      print("\n" + std::to_string(lines) + " groups listed in file " + options.listFile + "\n");
      std::fclose(file);
    }
  }
  if (indexKept) print("\nError: The new index could not be written; index.dat stays as it was\n");
  print("\n\n");
  return indexKept ? 4 : 0;
}

}  // namespace bvk
