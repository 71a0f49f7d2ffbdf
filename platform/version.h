#pragma once
// Version text of the programs: every binary that links this carries it after a marker, and a
// reader finds it in any program file.
#include <string>

namespace bvk {

// The version of the running program ("1.0.0").
std::string ProgramVersion();

// The version text carried by a program file; false when the file has none or cannot be read.
bool ReadProgramVersion(const std::string& path, std::string& version);

}  // namespace bvk
