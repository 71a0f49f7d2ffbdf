#pragma once
// The keyless byte scrambler of article files and of passwords in older settings, and the
// scrambled article file form: a first byte 0 as its mark, then the scrambled article text.
// Each byte maps by itself; 0 stays 0 and nothing else becomes 0, so scrambled pieces keep
// their length and can be joined or split anywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

uint8_t ScrambleByte(uint8_t b);
uint8_t UnscrambleByte(uint8_t b);
void ScrambleBytes(void* data, size_t length);
void UnscrambleBytes(void* data, size_t length);

// Scrambles the first `length` bytes of text in place; with base64 (and a non-empty text) the
// text becomes the Base64 form of the scrambled bytes.
void ScrambleText(std::string& text, size_t length, bool base64 = false);
// With base64 (and a non-empty text) first decodes the text in place; then unscrambles the
// first `length` bytes (all of the decoded bytes with base64). Returns the length processed.
size_t UnscrambleText(std::string& text, size_t length, bool base64 = false);

// True when the bytes, read from the start of a file, begin with the mark.
bool StartsScrambled(std::string_view fileStart);
// True when byte 0 of the file is the mark; the file position is unchanged. An empty or
// unreadable file is plain.
bool IsScrambledFile(int fd);
// Writes all count bytes, a scrambled copy with `scramble`; the caller's data stays as it is.
bool WriteScrambled(int fd, const void* data, size_t count, size_t& written, bool scramble);
// Reads up to count bytes, unscrambling them with `unscramble`. False when the read failed.
bool ReadScrambled(int fd, void* buffer, size_t count, size_t& read, bool unscramble);

}  // namespace bvk
