#include "platform/fresh_name.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "platform/random.hpp"

namespace platform {
namespace {

// The draw before which a fixed seed is replaced.
constexpr std::uint32_t kReseedDraw = 3;

// splitmix64: small and fast, and its finaliser spreads every input bit.
std::uint64_t mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::optional<std::uint64_t> system_random_bits() {
  std::array<std::byte, sizeof(std::uint64_t)> bytes{};
  if (!fill_os_random(bytes).has_value()) return std::nullopt;
  std::uint64_t bits = 0;
  for (const std::byte byte : bytes) bits = (bits << 8) | std::to_integer<std::uint64_t>(byte);
  return bits;
}

// Each thread's own generator, from which every draw takes its seed.
std::uint64_t thread_seed() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^=
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
        0xD6E8FEB86659FD93ull;
    seed ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull;
    if (std::optional<std::uint64_t> system = system_random_bits()) seed ^= *system;
    return seed;
  }();
  return mix(state);
}

// The generator interface that a standard distribution draws from.
struct Bits {
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return UINT64_MAX; }
  std::uint64_t& state;
  result_type operator()() { return mix(state); }
};

}  // namespace

NameDraw::NameDraw(NameForm form, std::optional<std::uint64_t> seed)
    : prefix_(form.prefix),
      alphabet_(form.alphabet),
      length_(form.length),
      state_(seed ? *seed : thread_seed()) {}

std::string NameDraw::next() {
  if (drawn_++ == kReseedDraw) {
    if (std::optional<std::uint64_t> fresh = system_random_bits()) state_ = *fresh;
  }
  Bits bits{state_};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet_.size() - 1);
  std::string name = prefix_;
  for (std::size_t i = 0; i < length_; ++i) name += alphabet_[pick(bits)];
  return name;
}

Error every_name_taken() {
  return Error::custom(ErrorKind::AlreadyExists, "too many temporary files exist");
}

}  // namespace platform
