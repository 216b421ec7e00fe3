// File descriptors of the POSIX backend: a single owner, and a write that
// goes on until every byte is taken.
#pragma once

#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace platform::posix {

// Owns one descriptor (or none, -1) and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, when there is nothing to learn from the outcome.
  void reset();
  // Closes now and reports the outcome (a write-back error shows up here).
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, resuming after interruptions and partial writes.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace platform::posix
