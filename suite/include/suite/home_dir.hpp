// A check's own home directory: a fresh, uniquely named directory under the
// system's temporary directory, removed with everything in it on release.
// Until then a run that ends early removes it too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/early_end.hpp"
#include "platform/error.hpp"

namespace suite {

class HomeDir {
 public:
  static constexpr std::uint32_t kMaxAttempts = 65536;

  // A new directory ".tmp" + six random letters or digits in the system's
  // temporary directory.
  static platform::Result<HomeDir> create();

  // The same under `base`, with at most `attempts` tries. `seed` fixes the
  // names of the first attempts (before the reseed from the system's random
  // source), so tests can make names collide.
  static platform::Result<HomeDir> create_in(const std::string& base, std::uint32_t attempts,
                                             std::optional<std::uint64_t> seed = std::nullopt);

  HomeDir(HomeDir&& other) noexcept;
  HomeDir& operator=(HomeDir&& other) noexcept;
  HomeDir(const HomeDir&) = delete;
  HomeDir& operator=(const HomeDir&) = delete;
  // Removes the tree; a failed removal is ignored. When failed checks are
  // kept (INTAKE_KEEP_FAILED), a home made by create() inside a check is
  // removed instead once the check's outcome is settled, after a copy is
  // kept if it failed.
  ~HomeDir();

  const std::string& path() const { return path_; }

 private:
  HomeDir(std::string path, platform::TrackedTree tracked)
      : path_(std::move(path)),
        tracked_(std::make_shared<platform::TrackedTree>(std::move(tracked))) {}
  void release();

  std::string path_;
  // Shared with the check's end, which keeps a deferred home tracked until
  // it is removed there.
  std::shared_ptr<platform::TrackedTree> tracked_;
  bool removal_deferred_ = false;
};

}  // namespace suite
