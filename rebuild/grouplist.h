#pragma once
// The group list of brebuild -l: every record of every catalog (hierarchy nodes too), as
// tab-separated lines "name, title, articles, bytes" after a heading line, CR LF line ends.
#include <cstdio>

#include "rebuild/rebuildreport.h"

namespace bvk {

// Writes the list into the open file; the number of group lines. Progress after each line.
int WriteGroupList(std::FILE* file, RebuildProgress& progress);

}  // namespace bvk
