#include "suite/home_dir.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <random>
#include <string_view>
#include <thread>

#include "failure_artefacts.hpp"
#include "platform/filesystem.hpp"
#include "platform/random.hpp"
#include "runner/check_end.hpp"

namespace suite {

namespace {

constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kNamePrefix = ".tmp";
constexpr std::size_t kRandomLength = 6;
// The attempt before which the generator is reseeded from the system's source.
constexpr std::uint32_t kReseedAttempt = 3;

// A small, fast generator (splitmix64); names need to be unlikely to repeat,
// not unpredictable.
class NameGenerator {
 public:
  using result_type = std::uint64_t;
  explicit NameGenerator(std::uint64_t seed) : state_(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return UINT64_MAX; }
  result_type operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void reseed(std::uint64_t seed) { state_ = seed; }

 private:
  std::uint64_t state_;
};

std::optional<std::uint64_t> system_random_seed() {
  std::array<std::byte, sizeof(std::uint64_t)> bytes{};
  if (!platform::fill_os_random(bytes).has_value()) return std::nullopt;
  std::uint64_t seed = 0;
  for (std::byte b : bytes) seed = (seed << 8) | static_cast<std::uint64_t>(b);
  return seed;
}

// Each thread's own generator, from which every creation derives a fresh one.
NameGenerator& thread_generator() {
  thread_local NameGenerator generator([] {
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull;
    if (std::optional<std::uint64_t> system = system_random_seed()) seed ^= *system;
    return NameGenerator(seed);
  }());
  return generator;
}

std::string random_name(NameGenerator& generator) {
  std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
  std::string name(kNamePrefix);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kNameCharacters[pick(generator)];
  return name;
}

}  // namespace

platform::Result<HomeDir> HomeDir::create() {
  INTAKE_ASSIGN_OR_RETURN(auto base, platform::temp_directory());
  INTAKE_ASSIGN_OR_RETURN(HomeDir home, create_in(base, kMaxAttempts));
  // A home whose removal waits for the check's outcome stays tracked until
  // the check's end has kept and removed it. Check-end actions run last
  // registered first, so this one, registered before the one that removes
  // the home, runs after it.
  (void)runner::at_check_end([tracked = home.tracked_](const runner::SettledCheck&) {
    tracked->untrack();
    return std::string();
  });
  home.removal_deferred_ = keep_home_until_settled(home.path_);
  return home;
}

platform::Result<HomeDir> HomeDir::create_in(const std::string& base, std::uint32_t attempts,
                                             std::optional<std::uint64_t> seed) {
  NameGenerator generator(seed ? *seed : thread_generator()());
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt == kReseedAttempt) {
      if (std::optional<std::uint64_t> fresh = system_random_seed()) generator.reseed(*fresh);
    }
    std::string path = platform::join_path(base, random_name(generator));
    platform::Result<platform::TrackedTree> made = platform::create_tracked_directory(path);
    if (made.has_value()) return HomeDir(std::move(path), std::move(made).value());
    if (made.error().kind() != platform::ErrorKind::AlreadyExists) {
      return std::unexpected(platform::Error::with_path(std::move(path), std::move(made).error()));
    }
  }
  return std::unexpected(
      platform::Error::with_path(base, platform::Error::custom(platform::ErrorKind::AlreadyExists,
                                                               "too many temporary files exist")));
}

HomeDir::HomeDir(HomeDir&& other) noexcept
    : path_(std::move(other.path_)),
      tracked_(std::move(other.tracked_)),
      removal_deferred_(other.removal_deferred_) {
  other.path_.clear();
}

HomeDir& HomeDir::operator=(HomeDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    tracked_ = std::move(other.tracked_);
    removal_deferred_ = other.removal_deferred_;
    other.path_.clear();
  }
  return *this;
}

HomeDir::~HomeDir() { release(); }

void HomeDir::release() {
  if (path_.empty()) return;
  // Nothing to do about a tree that will not go (a file held open elsewhere).
  if (!removal_deferred_) {
    (void)platform::remove_tree(path_);
    tracked_->untrack();
  }
  tracked_.reset();
  path_.clear();
}

}  // namespace suite
