#include "rebuild/rebuildmain.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/databaselock.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/identity.h"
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
  ForgetRefusedLinks();
  // The list goes where the caller names it, with the caller's rights.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> listFile(
      options.groupList && !options.listFile.empty() ? std::fopen(options.listFile.c_str(), "wb")
                                                      : nullptr,
      &std::fclose);
  // Everything below the database folders is the service account's to write: root works on it
  // as that account, so that nothing planted there leads the run to a file of root's.
  {
    const auto settings = Settings();
    const IdentitySwitch identity = BecomeOwnerOfFolders({settings->NewsPath, settings->GroupPath});
    std::string error = identity.error;
    for (const std::string& folder : {settings->NewsPath, settings->GroupPath}) {
      if (!error.empty() || !identity.switched || ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0)
        continue;
      error = folder + " cannot be used as its owner (user " + std::to_string(identity.uid) +
              "): " + std::strerror(errno);
    }
    if (!error.empty()) {
      print("Error: " + error + "\n");
      return 5;
    }
    if (identity.switched) {
      print("Working as user " + std::to_string(identity.uid) +
            ", the owner of the database folders\n");
    }
  }
  // A link found in the place of a database file was not followed; the run says which.
  auto reportLinks = [&] {
    const std::string links = RefusedLinksText();
    size_t at = 0;
    for (size_t end; (end = links.find('\n', at)) != std::string::npos; at = end + 1)
      print("\nError: " + links.substr(at, end - at));
    return !links.empty();
  };

  if (options.dump) {
    DumpIndexOrder(print);
    if (!reportLinks()) return 0;
    print("\n");
    return 5;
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
    if (!ConvertOldCatalogs(true)) {
      if (!reportLinks()) return 0;
      print("\n");
      return 5;
    }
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
    if (std::FILE* file = listFile.get()) {
      if (options.verbose) print("\nCreating group list...\n");
      const int lines = WriteGroupList(file, progress);
      print("\n" + std::to_string(lines) + " groups listed in file " + options.listFile + "\n");
      listFile.reset();
    }
  }
  if (indexKept) print("\nError: The new index could not be written; index.dat stays as it was\n");
  for (const std::string& group : walk.UnwrittenGroups()) {
    print("\nError: The list of group " + group + " could not be written; it stays as it was\n");
  }
  const bool linksRefused = reportLinks();
  print("\n\n");
  return linksRefused ? 5 : indexKept ? 4 : !walk.UnwrittenGroups().empty() ? 6 : 0;
}

}  // namespace bvk
