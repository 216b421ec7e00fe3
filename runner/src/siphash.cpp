/*
 * Computes a keyed 64-bit hash by mixing the input, eight bytes at a time, into four state words
 * and folding those into one at the end. Recorded shuffle seeds depend on the exact result, so no
 * step may change.
 */
#include "siphash.hpp"

#include <bit>
#include <cstddef>

namespace runner {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int r = 0; r < rounds; ++r) round();
    v0 ^= m;
  }
};

// Accepts fewer than eight bytes as well: the missing high bytes are zero, and an empty view gives
// 0.
std::uint64_t load_le(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, SipKey key,
                      std::string_view bytes) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    s.compress(load_le(bytes.substr(i, 8)), compression_rounds);
  }
  // The top byte holds the length modulo 256 and the low bytes the tail. Ten bytes leave two here
  // under a top byte of 10; sixteen leave none, yet this block is still compressed.
  const std::uint64_t last =
      (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56) | load_le(bytes.substr(whole));
  s.compress(last, compression_rounds);
  s.v2 ^= 0xff;
  for (int r = 0; r < finalization_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void append_u64_le(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

}  // namespace runner
