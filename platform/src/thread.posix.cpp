#include "platform/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <string>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace platform {

std::uint64_t current_thread_id() {
#if defined(__linux__)
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#elif defined(__APPLE__)
  std::uint64_t id = 0;
  pthread_threadid_np(nullptr, &id);
  return id;
#else
  return reinterpret_cast<std::uintptr_t>(pthread_self());
#endif
}

void set_os_thread_name(std::string_view name) {
#if defined(__linux__)
  // The kernel keeps at most 15 bytes plus the terminating nul; longer names
  // make the call fail, so keep the leading part.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
#elif defined(__APPLE__)
  std::string os_name(name.substr(0, 63));
  pthread_setname_np(os_name.c_str());
#else
  (void)name;
#endif
}

std::uint64_t processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

}  // namespace platform
