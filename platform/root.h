#pragma once
// Every system path of the programs lies below one root directory, BRANTOVIK_ROOT (empty: "/"),
// so that tests and the demo run on a private tree and touch nothing of the machine.
#include <string>
#include <string_view>

namespace bvk {

// The root prefix from BRANTOVIK_ROOT, without a trailing "/"; empty for the real root.
std::string RootDir();

// An absolute system path ("/etc/brantovik") placed below the root.
std::string UnderRoot(std::string_view absolutePath);

// $ROOT/run/brantovik: status files, pid files and the dial-up semaphore.
std::string RunDir();

}  // namespace bvk
