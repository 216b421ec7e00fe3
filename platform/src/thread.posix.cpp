#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "thread_stack.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace platform {

namespace {

// The stacks of joined threads, kept for the rest of the process.
struct KeptStacks {
  std::mutex mutex;
  std::vector<ThreadStack> stacks;
};

KeptStacks& kept_stacks() {
  static KeptStacks kept;
  return kept;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

// A mapped stack has its own guard page below it, which the thread library
// adds only to the stacks it allocates. A failed mapping is reported as the
// thread library reports its own (EAGAIN).
Result<ThreadStack> take_stack(std::size_t size) {
  const std::size_t page = page_size();
  const std::size_t usable = (size + page - 1) / page * page;
  {
    KeptStacks& kept = kept_stacks();
    std::lock_guard<std::mutex> hold(kept.mutex);
    for (auto it = kept.stacks.begin(); it != kept.stacks.end(); ++it) {
      if (it->size != usable) continue;
      const ThreadStack stack = *it;
      *it = kept.stacks.back();
      kept.stacks.pop_back();
      return stack;
    }
  }
  void* mapping = ::mmap(nullptr, page + usable, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    return std::unexpected(thread_library_error(EAGAIN));
  }
  if (::mprotect(mapping, page, PROT_NONE) != 0) {
    ::munmap(mapping, page + usable);
    return std::unexpected(thread_library_error(EAGAIN));
  }
  return ThreadStack{static_cast<char*>(mapping) + page, usable};
}

void give_back_stack(ThreadStack stack) {
  if (stack.base == nullptr) return;
  KeptStacks& kept = kept_stacks();
  std::lock_guard<std::mutex> hold(kept.mutex);
  kept.stacks.push_back(stack);
}

// The thread library's codes are this system's errno values.
Error thread_library_error(int code) { return Error::os(code); }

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
