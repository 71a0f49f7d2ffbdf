#pragma once
// The flow of one brebuild run: banner and usage, the service's settings, the offline check,
// the catalog conversion, the walk, the index assembly, the reports and the group list.
//
// Exit codes: 1 after the usage, 2 when the service's settings key is missing, 3 when an option
// that changes the database (-i, -c, -e, -x) meets the service holding it, 4 when the new index
// could not be written, 5 when a link in the database was refused or the run cannot work as the
// owner of the database folders, 0 otherwise.
// Statistics, the group list and the order check run beside the service; old catalogs are
// converted only when the database is free.
#include <string>
#include <vector>

#include "rebuild/rebuildreport.h"

namespace bvk {

int RebuildMain(const std::vector<std::string>& args, const RebuildPrint& print);

}  // namespace bvk
