// Where a new thread's stack comes from (see OsThread).
#pragma once

#include <cstddef>
#include <system_error>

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
Result<ThreadStack, std::error_code> take_stack(std::size_t size);

// Keeps a stack that no thread uses any more for the next take_stack.
void give_back_stack(ThreadStack stack);

}  // namespace platform
