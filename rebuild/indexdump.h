#pragma once
// The order check of index.dat (brebuild -y): neighbouring records of the same id and group
// ("Gleich") and records whose id sorts before the one before them ("Kleiner"), then the count.
#include "rebuild/rebuildreport.h"

namespace bvk {

// Reads index.dat after folding in its side list; the number of records.
int DumpIndexOrder(const RebuildPrint& print);

}  // namespace bvk
