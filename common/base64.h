#pragma once
// Base64 with the alphabet and padding of RFC 2045: three bytes to four characters.
#include <string>
#include <string_view>

namespace bvk {

std::string EncodeBase64(std::string_view data);
// The same encoding ended by CR LF: one line of a mail attachment (57 bytes give 76 characters).
std::string EncodeBase64Lines(std::string_view data);
// Decodes groups of four characters; a group with padding yields one or two bytes and ends the
// decoding. Characters outside the alphabet count as zero bits.
std::string DecodeBase64(std::string_view text);

}  // namespace bvk
