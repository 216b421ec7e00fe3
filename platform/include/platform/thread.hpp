// Thread facts from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// A thread of the operating system with a stack of a chosen size. Joined or
// detached once; one that is neither when destroyed is detached.
//
// On POSIX the platform maps the stacks and keeps a joined thread's stack for
// the next thread of that size: the C library hands the used pages of its own
// stacks back to the system as each thread ends, which stalls every running
// thread of the process, and the next thread faults them in again. A detached
// thread's stack stays mapped, as nothing tells when the thread is done with
// it. On Windows the thread library allocates stacks.
class OsThread {
 public:
  OsThread() = default;
  OsThread(OsThread&& other) noexcept;
  OsThread& operator=(OsThread&& other) noexcept;
  ~OsThread();

  // Runs entry(argument) on a new thread with `stack_size` bytes of stack.
  // A thread that cannot be started gives the error, of the kind that fits
  // (a thread limit is WouldBlock on every platform).
  static Result<OsThread> start(std::size_t stack_size, void (*entry)(void*), void* argument);

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  std::uintptr_t handle_ = 0;
  // The stack the platform mapped for the thread (null: the thread library's).
  void* stack_base_ = nullptr;
  std::size_t stack_size_ = 0;
  bool joinable_ = false;
};

// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

// Names the calling thread for debuggers and system tools; best effort.
void set_os_thread_name(std::string_view name);

// Logical processors the system reports; 0 when it reports none.
std::uint64_t processor_count();

}  // namespace platform
