#include "suite/home_dir.hpp"

#include <optional>
#include <utility>

#include "failure_artefacts.hpp"
#include "platform/filesystem.hpp"
#include "platform/fresh_name.hpp"
#include "runner/check_end.hpp"

namespace suite {

namespace {

constexpr platform::NameForm kHomeName{".tmp", platform::kLettersAndDigits, 6};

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
  platform::NameDraw draw(kHomeName, seed);
  std::optional<platform::TrackedTree> tracked;
  platform::Result<std::string> name = platform::take_fresh_name(
      draw, attempts, [&](const std::string& drawn) -> platform::Result<void> {
        std::string path = platform::join_path(base, drawn);
        platform::Result<platform::TrackedTree> made = platform::create_tracked_directory(path);
        if (!made)
          return std::unexpected(
              platform::Error::with_path(std::move(path), std::move(made).error()));
        tracked.emplace(std::move(made).value());
        return {};
      });
  if (!name) {
    if (name.error().kind() == platform::ErrorKind::AlreadyExists) {
      return std::unexpected(platform::Error::with_path(base, std::move(name).error()));
    }
    return std::unexpected(std::move(name).error());
  }
  return HomeDir(platform::join_path(base, *name), std::move(*tracked));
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
  // A tree that will not go is named at the check's end.
  if (!removal_deferred_) {
    runner::CheckEndNotice removal = remove_home(path_);
    tracked_->untrack();
    if (removal.fails_run) {
      (void)runner::at_check_end(
          [removal = std::move(removal)](const runner::SettledCheck&) { return removal; });
    }
  }
  tracked_.reset();
  path_.clear();
}

}  // namespace suite
