// SipHash with a 128-bit key, the number of compression and finalisation
// rounds chosen by the caller. The shuffle of a run uses 1 and 3.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

std::uint64_t siphash(int compression_rounds, int finalization_rounds, SipKey key,
                      std::string_view bytes);

inline std::uint64_t siphash13(std::string_view bytes) { return siphash(1, 3, SipKey{}, bytes); }

// Appends `value` as eight little-endian bytes.
void append_u64_le(std::string& bytes, std::uint64_t value);

}  // namespace runner
