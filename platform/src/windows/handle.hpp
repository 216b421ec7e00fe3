// Kernel object handles of the Windows backend: a single owner, what an open
// file is, and a write that goes on until every byte is taken.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace platform::windows {

// Owns one handle and closes it on destruction. Both null and
// INVALID_HANDLE_VALUE mean none: services differ in which one they return.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Gives up ownership without closing.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (valid()) ::CloseHandle(release());
  }
  // Closes now and reports the outcome, which the destructor cannot.
  Result<void> close() {
    if (!::CloseHandle(release())) return std::unexpected(Error::last_os_error());
    return {};
  }

 private:
  HANDLE handle_ = nullptr;
};

// The attributes of the open file or directory (a reparse point as itself
// when it was opened as one).
Result<DWORD> attributes_of(HANDLE handle);

// The file index alone, which the system keeps with the file: cheaper than
// the full identity, whose volume serial number Wine asks its mount manager
// for. What a directory listing gives as an entry's id.
Result<std::int64_t> file_index(HANDLE handle);

// Writes all of `bytes` with WriteFile, in pieces that a DWORD can count.
Result<void> write_all(HANDLE handle, std::string_view bytes);

}  // namespace platform::windows
