/*
 * Encodes each run of three bytes as a 24-bit value split into four 6-bit alphabet indexes, and
 * writes a one- or two-byte tail with "=" padding. Decoding reverses this group by group: Sextet
 * maps each character back to its 6 bits, and the first padded or short group ends the output.
 */
#include "common/base64.h"

#include <cstdint>

namespace bvk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" also gives 0 here when it appears in a group's first two places; in later places the decoder
// stops before reaching this.
uint32_t Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8 |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  // For example, a single leftover byte 'M' (0x4D) gives v = 0x4D0000, indexes 19 and 16, and so
  // "TQ==".
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeBase64Lines(std::string_view data) { return EncodeBase64(data) + "\r\n"; }

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    std::string_view group = text.substr(i, 4);
    if (group.size() < 2) break;  // a single character carries no whole byte
    uint32_t v = 0;
    int bytes = 3;
    for (size_t k = 0; k < 4; ++k) {
      char c = k < group.size() ? group[k] : '=';  // a short last group counts as padded
      // bytes = k - 1: "=" in the third place leaves one byte, in the fourth two; "TQ==" stops at
      // k = 2 and yields 'M'.
      if (c == '=' && k >= 2) {
        bytes = static_cast<int>(k) - 1;
        break;
      }
      v |= Sextet(c) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (bytes > 1) out += static_cast<char>((v >> 8) & 0xff);
    if (bytes > 2) out += static_cast<char>(v & 0xff);
    // Nothing after a padded or short group is decoded.
    if (bytes < 3) break;
  }
  return out;
}

}  // namespace bvk
