// What each backend gives OsThread: where a new thread's stack comes from,
// and what the thread library's codes mean.
#pragma once

#include <cstddef>

#include "platform/error.hpp"

namespace platform {

// A stack that the platform maps for a thread itself (base null: the thread
// library allocates the stack).
struct ThreadStack {
  void* base = nullptr;
  std::size_t size = 0;
};

// A stack of `size` usable bytes for a new thread: one the platform mapped
// (a kept one when there is one), or an empty one that leaves the stack to
// the thread library.
Result<ThreadStack> take_stack(std::size_t size);

// Keeps a stack that no thread uses any more for the next take_stack.
void give_back_stack(ThreadStack stack);

// The error for a code the thread library returned: errno-style on every
// platform, so a thread limit is WouldBlock everywhere.
Error thread_library_error(int code);

}  // namespace platform
