#include "common/recordsecret.h"

#include "common/recordcodec.h"
#include "platform/protect.h"

namespace bvk {

namespace {
constexpr size_t kPasswordFieldWidth = 50;
}

bool RecoverStoredSecret(const std::string& stored, std::string& clear) {
  if (!IsProtectedSecret(stored)) {
    clear = stored;
    return true;
  }
  std::string plain;
  if (UnprotectSecret(stored, plain)) {
    clear = plain;
    return true;
  }
  clear = stored;
  return false;
}

bool StoredSecretOf(const std::string& value, bool keepProtected, std::string& stored) {
  if (value.empty()) {
    stored.clear();
    return true;
  }
  if (keepProtected && IsProtectedSecret(value)) {
    stored = value;
    return true;
  }
  // Cut the clear text to the field first: cutting the protected form would destroy it.
  stored = ProtectSecret(CutUtf8(value, kPasswordFieldWidth - 1), kPasswordFieldWidth);
  return !stored.empty();
}

}  // namespace bvk
