#pragma once
// Password fields of the record files: kept on disk in the protected form only, older clear
// values still read.
#include <string>

namespace bvk {

// The clear text of a stored field. A field in the protected form that cannot be recovered
// (another machine's key, damage) gives false and leaves `clear` holding the stored text.
bool RecoverStoredSecret(const std::string& stored, std::string& clear);

// The text to store for a field: the protected form of `value`; with `keepProtected` a value that
// is already in the protected form is stored as it is (a field that could not be recovered).
// False when the value cannot be protected; nothing is then to be written in clear.
bool StoredSecretOf(const std::string& value, bool keepProtected, std::string& stored);

}  // namespace bvk
