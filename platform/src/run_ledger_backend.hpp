// The few file operations the run ledger (run_ledger.cpp) is written over,
// one set per backend (run_ledger.<backend>.cpp): a file that this process
// holds so that no other can take it while this one lives, and taking such a
// file once nobody holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/directory.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "tree_primitives.hpp"

namespace platform::run_ledger::backend {

// The suffix of a ledger's name while the POSIX backend makes it, before it
// is locked and given its name: a sweeper may take such a file (its maker
// then draws another name), so a maker killed at that moment leaves nothing.
inline constexpr std::string_view kMakingSuffix = ".new";

// An open ledger file and the hold on it: on POSIX an exclusive lock
// (flock) on the file's own open description, on Windows the handle itself,
// whose share mode denies others write and delete. Closing drops the hold,
// and so does the end of the process, however it ends.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(std::intptr_t handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
  HeldFile(HeldFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)), identity_(other.identity_) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(identity_, other.identity_);
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  bool held() const { return handle_ != kNone; }
  std::intptr_t native() const { return handle_; }
  // What the file is (POSIX; the handle itself says it on Windows).
  const FileIdentity& identity() const { return identity_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  FileIdentity identity_;
};

// Makes the empty file `name` in `folder`, exclusively, never through a
// link, by a handle no child inherits, and held before any other process can
// open it by that name. AlreadyExists when something stands at the name (or,
// POSIX, at its making form), or a sweeper took the file while it was made.
Result<HeldFile> make_held(const Directory& folder, const std::string& name);

// Writes all of `bytes` at `offset`, straight to the file.
Result<void> write_at(const HeldFile& file, std::uint64_t offset, std::string_view bytes);

// Takes and holds the listed file when nobody holds it and it is still a
// regular file at its name, not a link, and (POSIX) one of this user's that
// no one else may write. None otherwise: held (a live run, or another sweep),
// gone, or not such a file.
Result<std::optional<HeldFile>> take_unheld(const Directory& folder, const tree::Entry& entry);

// The whole content of the file.
Result<std::string> read_all(const HeldFile& file);

// Removes the held file, which stood at `name` in `folder`, while that name
// is still that file, then closes it.
Result<void> remove_held(const Directory& folder, const std::string& name, HeldFile& file);

}  // namespace platform::run_ledger::backend
