#pragma once
// Protected form of stored passwords: reversible, keyed with a machine key kept in a file of
// mode 0600 outside the record files ($ROOT/etc/brantovik/secret.key).
#include <string>
#include <string_view>

namespace bvk {

// The protected text of a password; it fits a text field of `width` bytes including the NUL.
// Empty input stays empty. Returns empty on failure (no key can be made).
std::string ProtectSecret(std::string_view plain, size_t width = 50);
// True when the stored value is in the protected form.
bool IsProtectedSecret(std::string_view stored);
// Recovers the plain text of a protected value; false when it is not protected or was tampered.
bool UnprotectSecret(std::string_view stored, std::string& plain);

// The same with the key in another file (a per-user key), made on first use like the machine key.
std::string ProtectSecretWithKey(std::string_view plain, size_t width, const std::string& keyPath);
bool UnprotectSecretWithKey(std::string_view stored, std::string& plain, const std::string& keyPath);

}  // namespace bvk
