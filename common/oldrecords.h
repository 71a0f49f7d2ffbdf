#pragma once
// Conversion of feeds.dat and users.dat written with the older, shorter records.
namespace bvk {

// Rewrites feeds.dat and users.dat in the current record size when either is found in the old
// one (size a multiple of the old record size and not of the current one). A failure leaves
// the old file as it was.
void ConvertConfigFiles();

}  // namespace bvk
