// A chain of nested directories, deeper than any path the system resolves
// whole and than a walk on the call stack survives, with a file at the
// bottom. Made and measured one level at a time, relative to the level above.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sanitizer.hpp"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace intake_test {

// Deep enough to overflow the check thread's stack in a recursive walk. Wine
// resolves every path from its root, so far fewer levels there, yet enough
// for paths well past 260 characters. A sanitizer build, which checks the
// walks' memory and threads, not their depth (the native build does), takes
// a chain still past any whole path.
#ifdef _WIN32
inline constexpr int kDeepLevels = 400;
#else
inline constexpr int kDeepLevels = kSanitized ? 2500 : 10000;
#endif

inline constexpr const char* kDeepName = "d";
inline constexpr const char* kBottomName = "bottom.txt";

#ifdef _WIN32
inline std::wstring extended_path(const std::string& path) {
  return L"\\\\?\\" + std::filesystem::absolute(std::filesystem::u8path(path)).wstring();
}
#endif

// Makes `levels` directories named kDeepName, each in the one before, below
// `root` (which exists), and kBottomName holding `bottom` in the last.
inline void make_deep_tree(const std::string& root, int levels, const std::string& bottom) {
#ifdef _WIN32
  std::wstring path = extended_path(root);
  for (int level = 0; level < levels; ++level) {
    path += L"\\d";
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << "level " << level;
  }
  HANDLE file = ::CreateFileW((path + L"\\bottom.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, bottom.data(), static_cast<DWORD>(bottom.size()), &written, nullptr);
  ::CloseHandle(file);
#else
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0) << root;
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(at, kDeepName, 0700), 0) << "level " << level;
    const int next = ::openat(at, kDeepName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0) << "level " << level;
    at = next;
  }
  const int file = ::openat(at, kBottomName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ::close(at);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, bottom.data(), bottom.size()), static_cast<ssize_t>(bottom.size()));
  ::close(file);
#endif
}

// How many kDeepName levels stand below `root`, and what the bottom file
// holds ("" when it is missing).
struct DeepTree {
  int levels = 0;
  std::string bottom;
};

inline DeepTree measure_deep_tree(const std::string& root) {
  DeepTree found;
#ifdef _WIN32
  std::wstring path = extended_path(root);
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW((path + L"\\d").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    path += L"\\d";
    ++found.levels;
  }
  HANDLE file = ::CreateFileW((path + L"\\bottom.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return found;
  char buffer[256];
  DWORD got = 0;
  if (::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) found.bottom.assign(buffer, got);
  ::CloseHandle(file);
#else
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return found;
  for (;;) {
    const int next = ::openat(at, kDeepName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    ::close(at);
    at = next;
    ++found.levels;
  }
  const int file = ::openat(at, kBottomName, O_RDONLY | O_CLOEXEC);
  ::close(at);
  if (file < 0) return found;
  char buffer[256];
  const ssize_t got = ::read(file, buffer, sizeof buffer);
  if (got > 0) found.bottom.assign(buffer, static_cast<std::size_t>(got));
  ::close(file);
#endif
  return found;
}

// Lowers this process's limit of open descriptors far below the tree's depth
// while it lives: a walk of a deep tree must hold only a bounded number open.
// Nothing on Windows, where handles are not limited so.
class FewDescriptors {
 public:
#ifdef _WIN32
  // Not defaulted: a guard that does nothing is still declared for its scope.
  FewDescriptors() {}
  ~FewDescriptors() {}
#else
  FewDescriptors() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = 256;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FewDescriptors() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }

 private:
  rlimit saved_{};
#endif
};

}  // namespace intake_test
