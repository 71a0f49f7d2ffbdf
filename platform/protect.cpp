#include "platform/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/fs.h"
#include "platform/root.h"

// Why the protected form looks as it does:
// The password fields of the record files are 50 bytes with their NUL, and a password may use
// 49 of them, so a classic "nonce + ciphertext + tag" form cannot fit. Instead the whole value
// is one number written in base 255 with the digits 1..255 (so it never holds a NUL), after a
// mark byte 0x01 that no typed clear password starts with. The number packs, in mixed radix:
// the alphabet (printable ASCII as base-95 digits, else bytes 1..255 as base-255 digits), the
// length, a random nonce and a truncated MAC, and the password's digits encrypted with an
// XChaCha20 keystream (digit + key word, modulo the base). Printable passwords need fewer bits
// than the output carries, and the spare bits hold the nonce and the MAC: up to 64 and 32 bits
// when there is room, 26 each for a 49-character password in a 50-byte field.
// The MAC covers the encrypted digits, so a changed value is refused rather than decoded.

namespace bvk {

namespace {

constexpr unsigned char kMark = 0x01;
constexpr uint32_t kOutBase = 255;
constexpr int kMaxNonceBits = 64;
constexpr int kMaxMacBits = 32;
constexpr int kMinSpareBits = 16;
constexpr size_t kMaxLength = 255;
constexpr uint32_t kLengthRadix = 256;
constexpr uint32_t kModeRadix = 2;
constexpr size_t kKeyBytes = 32;
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'b', 'v', 'k', 'p', 'a', 's', 's', '1'};

enum Mode : uint32_t { kPrintable = 0, kBytes = 1 };

uint32_t BaseOf(uint32_t mode) { return mode == kPrintable ? 95 : 255; }

// Small unsigned big number, little-endian 32-bit limbs; only what the packing needs.
class BigNum {
 public:
  explicit BigNum(uint32_t v = 0) {
    if (v) limbs_.push_back(v);
  }
  void MulAdd(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (auto& limb : limbs_) {
      uint64_t t = uint64_t(limb) * mul + carry;
      limb = uint32_t(t);
      carry = t >> 32;
    }
    if (carry) limbs_.push_back(uint32_t(carry));
    Trim();
  }
  uint32_t DivMod(uint32_t div) {
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | limbs_[i];
      limbs_[i] = uint32_t(cur / div);
      rem = cur % div;
    }
    Trim();
    return uint32_t(rem);
  }
  // Bits are appended and taken in chunks of at most 16, so every radix fits a 32-bit limb.
  void PushBits(uint64_t value, int bits) {
    for (int done = 0; done < bits;) {
      int n = std::min(16, bits - done);
      int shift = bits - done - n;
      MulAdd(1u << n, uint32_t((value >> shift) & ((1u << n) - 1)));
      done += n;
    }
  }
  uint64_t PopBits(int bits) {
    uint64_t value = 0;
    for (int done = 0; done < bits;) {
      int n = std::min(16, bits - done);
      value |= uint64_t(DivMod(1u << n)) << done;
      done += n;
    }
    return value;
  }
  bool IsZero() const { return limbs_.empty(); }
  friend bool operator<=(const BigNum& a, const BigNum& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size();
    for (size_t i = a.limbs_.size(); i-- > 0;)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i];
    return true;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

BigNum Power(uint32_t base, size_t exp) {
  BigNum n(1);
  for (size_t i = 0; i < exp; ++i) n.MulAdd(base, 0);
  return n;
}

// Bits left for nonce and MAC in an output of `outLen` bytes (mark included), capped at what
// they can use; -1 when the password itself does not fit.
int SpareBits(size_t outLen, uint32_t mode, size_t length) {
  if (outLen < 2) return -1;
  BigNum capacity = Power(kOutBase, outLen - 1);
  BigNum needed = Power(BaseOf(mode), length);
  needed.MulAdd(kLengthRadix * kModeRadix, 0);
  if (!(needed <= capacity)) return -1;
  int spare = 0;
  while (spare < kMaxNonceBits + kMaxMacBits) {
    BigNum twice = needed;
    twice.MulAdd(2, 0);
    if (!(twice <= capacity)) break;
    needed = twice;
    ++spare;
  }
  return spare;
}

void SplitSpare(int spare, int& nonceBits, int& macBits) {
  macBits = std::min(kMaxMacBits, spare / 2);
  nonceBits = std::min(kMaxNonceBits, spare - macBits);
}

std::string KeyPath() { return UnderRoot("/etc/brantovik/secret.key"); }

bool ReadKey(const std::string& path, std::array<unsigned char, kKeyBytes>& key) {
  int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return false;
  ssize_t n = read(fd, key.data(), key.size());
  close(fd);
  return n == ssize_t(key.size());
}

// The machine key; made on first use. It is written to a private temporary file and linked
// into place, which fails when the name exists, so racing processes all end up with the one
// key that won and nobody ever reads a half-written file.
bool MachineKey(std::array<unsigned char, kKeyBytes>& key, const std::string& path) {
  if (ReadKey(path, key)) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());  // O_EXCL, mode 0600
  if (fd < 0) return false;
  fchmod(fd, 0600);
  TakeOwnerOf(fd, path);  // a key made by a tool run as root stays the service's
  std::array<unsigned char, kKeyBytes> fresh;
  randombytes_buf(fresh.data(), fresh.size());
  bool written = write(fd, fresh.data(), fresh.size()) == ssize_t(fresh.size()) && fsync(fd) == 0;
  close(fd);
  if (written && link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
  unlink(tmpl.c_str());
  sodium_memzero(fresh.data(), fresh.size());
  return written && ReadKey(path, key);
}

struct SubKeys {
  std::array<unsigned char, crypto_stream_xchacha20_KEYBYTES> stream;
  std::array<unsigned char, crypto_generichash_KEYBYTES> mac;
  ~SubKeys() {
    sodium_memzero(stream.data(), stream.size());
    sodium_memzero(mac.data(), mac.size());
  }
};

bool DeriveKeys(SubKeys& keys, const std::string& keyPath) {
  if (sodium_init() < 0) return false;
  std::array<unsigned char, kKeyBytes> master;
  if (!MachineKey(master, keyPath)) return false;
  crypto_kdf_derive_from_key(keys.stream.data(), keys.stream.size(), 1, kKdfContext, master.data());
  crypto_kdf_derive_from_key(keys.mac.data(), keys.mac.size(), 2, kKdfContext, master.data());
  sodium_memzero(master.data(), master.size());
  return true;
}

// Keystream words for `length` digits; the nonce input carries the value's nonce, alphabet
// and length so that no two differently shaped values share a keystream.
std::vector<uint32_t> Keystream(const SubKeys& keys, uint64_t nonce, uint32_t mode, size_t length) {
  std::array<unsigned char, crypto_stream_xchacha20_NONCEBYTES> n{};
  for (int i = 0; i < 8; ++i) n[i] = uint8_t(nonce >> (8 * i));
  n[8] = uint8_t(mode);
  n[9] = uint8_t(length);
  std::vector<unsigned char> bytes(4 * length);
  if (!bytes.empty()) crypto_stream_xchacha20(bytes.data(), bytes.size(), n.data(), keys.stream.data());
  std::vector<uint32_t> words(length);
  for (size_t i = 0; i < length; ++i)
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  sodium_memzero(bytes.data(), bytes.size());
  return words;
}

uint64_t Mac(const SubKeys& keys, uint64_t nonce, uint32_t mode, const std::vector<uint32_t>& cipher,
             int bits) {
  std::vector<unsigned char> msg;
  for (int i = 0; i < 8; ++i) msg.push_back(uint8_t(nonce >> (8 * i)));
  msg.push_back(uint8_t(mode));
  msg.push_back(uint8_t(cipher.size()));
  for (uint32_t d : cipher) msg.push_back(uint8_t(d));
  unsigned char out[8];
  crypto_generichash(out, sizeof out, msg.data(), msg.size(), keys.mac.data(), keys.mac.size());
  uint64_t tag = 0;
  for (int i = 0; i < 8; ++i) tag |= uint64_t(out[i]) << (8 * i);
  return bits >= 64 ? tag : tag & ((uint64_t(1) << bits) - 1);
}

struct Decoded {
  uint32_t mode = 0;
  uint64_t nonce = 0;
  uint64_t mac = 0;
  int nonceBits = 0;
  int macBits = 0;
  std::vector<uint32_t> cipher;
};

// Unpacks the number of a stored value without the key; false when it is not well formed.
bool Decode(std::string_view stored, Decoded& d) {
  if (stored.size() < 2 || uint8_t(stored[0]) != kMark) return false;
  BigNum x;
  for (size_t i = stored.size(); i-- > 1;) {
    uint8_t c = uint8_t(stored[i]);
    if (c == 0) return false;
    x.MulAdd(kOutBase, c - 1);
  }
  d.mode = x.DivMod(kModeRadix);
  size_t length = x.DivMod(kLengthRadix);
  int spare = SpareBits(stored.size(), d.mode, length);
  if (spare < kMinSpareBits) return false;
  SplitSpare(spare, d.nonceBits, d.macBits);
  d.nonce = x.PopBits(d.nonceBits);
  d.mac = x.PopBits(d.macBits);
  const uint32_t base = BaseOf(d.mode);
  d.cipher.resize(length);
  for (size_t i = 0; i < length; ++i) d.cipher[i] = x.DivMod(base);
  return x.IsZero();
}

}  // namespace

std::string ProtectSecret(std::string_view plain, size_t width) {
  return ProtectSecretWithKey(plain, width, KeyPath());
}

bool UnprotectSecret(std::string_view stored, std::string& plain) {
  return UnprotectSecretWithKey(stored, plain, KeyPath());
}

std::string ProtectSecretWithKey(std::string_view plain, size_t width, const std::string& keyPath) {
  if (plain.empty()) return {};
  if (plain.size() > kMaxLength || width < 3) return {};
  uint32_t mode = kPrintable;
  for (unsigned char c : plain) {
    if (c == 0) return {};
    if (c < 0x20 || c > 0x7e) mode = kBytes;
  }
  // The shortest output that gives the nonce and MAC their full size, else the whole field.
  size_t outLen = 0;
  int spare = -1;
  for (size_t len = 2; len + 1 <= width; ++len) {
    spare = SpareBits(len, mode, plain.size());
    outLen = len;
    if (spare >= kMaxNonceBits + kMaxMacBits) break;
  }
  if (spare < kMinSpareBits) return {};
  int nonceBits, macBits;
  SplitSpare(spare, nonceBits, macBits);

  SubKeys keys;
  if (!DeriveKeys(keys, keyPath)) return {};
  uint64_t nonce = 0;
  randombytes_buf(&nonce, sizeof nonce);
  if (nonceBits < 64) nonce &= (uint64_t(1) << nonceBits) - 1;
  const uint32_t base = BaseOf(mode);
  std::vector<uint32_t> stream = Keystream(keys, nonce, mode, plain.size());
  std::vector<uint32_t> cipher(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    uint32_t digit = mode == kPrintable ? uint8_t(plain[i]) - 0x20 : uint8_t(plain[i]) - 1;
    cipher[i] = uint32_t((uint64_t(digit) + stream[i] % base) % base);
  }
  uint64_t mac = Mac(keys, nonce, mode, cipher, macBits);

  BigNum x;
  for (size_t i = cipher.size(); i-- > 0;) x.MulAdd(base, cipher[i]);
  x.PushBits(mac, macBits);
  x.PushBits(nonce, nonceBits);
  x.MulAdd(kLengthRadix, uint32_t(plain.size()));
  x.MulAdd(kModeRadix, mode);

  std::string out(1, char(kMark));
  for (size_t i = 1; i < outLen; ++i) out.push_back(char(x.DivMod(kOutBase) + 1));
  return out;
}

bool IsProtectedSecret(std::string_view stored) {
  Decoded d;
  return Decode(stored, d);
}

bool UnprotectSecretWithKey(std::string_view stored, std::string& plain, const std::string& keyPath) {
  Decoded d;
  if (!Decode(stored, d)) return false;
  SubKeys keys;
  if (!DeriveKeys(keys, keyPath)) return false;
  if (Mac(keys, d.nonce, d.mode, d.cipher, d.macBits) != d.mac) return false;
  const uint32_t base = BaseOf(d.mode);
  std::vector<uint32_t> stream = Keystream(keys, d.nonce, d.mode, d.cipher.size());
  std::string out;
  for (size_t i = 0; i < d.cipher.size(); ++i) {
    uint32_t digit = uint32_t((uint64_t(d.cipher[i]) + base - stream[i] % base) % base);
    out.push_back(char(d.mode == kPrintable ? digit + 0x20 : digit + 1));
  }
  plain = std::move(out);
  return true;
}

}  // namespace bvk
