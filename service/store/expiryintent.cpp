/*
 * Turns an ExpiryIntent into its one-line text and back, and writes, reads and removes that line
 * in "expiry.int" under NewsPath. Decoding checks the "expire " word and the closing newline,
 * splits the rest at its first two spaces, and accepts only a valid group name and fields that are
 * whole numbers.
 */
#include "service/store/expiryintent.h"

#include <unistd.h>

#include <charconv>

#include "common/groupname.h"
#include "common/settings.h"
#include "platform/fs.h"

namespace bvk {
namespace {

constexpr std::string_view kWord = "expire ";

template <typename T>
bool Number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string EncodeExpiryIntent(const ExpiryIntent& intent) {
  return std::string(kWord) + intent.group + " " + std::to_string(intent.cutoff) + " " +
         std::to_string(intent.lastList) + "\n";
}

bool DecodeExpiryIntent(std::string_view text, ExpiryIntent& out) {
  if (text.size() < kWord.size() || text.substr(0, kWord.size()) != kWord || text.back() != '\n') {
    return false;
  }
  // Strips the word and the newline: "expire alt.test 1234 5\n" leaves "alt.test 1234 5", which
  // splits into group alt.test, cutoff 1234 and list 5.
  text = text.substr(kWord.size(), text.size() - kWord.size() - 1);
  const size_t first = text.find(' ');
  const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  ExpiryIntent intent;
  intent.group = std::string(text.substr(0, first));
  // from_chars reads a minus sign for the signed list number, so a negative one is refused
  // separately.
  if (!IsValidGroupName(intent.group) ||
      !Number(text.substr(first + 1, second - first - 1), intent.cutoff) ||
      !Number(text.substr(second + 1), intent.lastList) || intent.lastList < 0) {
    return false;
  }
  out = std::move(intent);
  return true;
}

std::string ExpiryIntentPath() { return JoinPath(Settings()->NewsPath, "expiry.int"); }

bool WriteExpiryIntent(const ExpiryIntent& intent) {
  return WriteFileAtomic(ExpiryIntentPath(), EncodeExpiryIntent(intent));
}

bool ReadExpiryIntent(ExpiryIntent& out) {
  const auto text = ReadWholeFile(ExpiryIntentPath());
  return text && DecodeExpiryIntent(*text, out);
}

void ClearExpiryIntent() { ::unlink(ExpiryIntentPath().c_str()); }

}  // namespace bvk
