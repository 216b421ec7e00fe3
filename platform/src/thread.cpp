// Both targets start threads through POSIX threads (mingw-w64's posix thread
// model provides them on Windows), as std::thread does there, so thread
// starts and their errors are the ones std::thread would give.
#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>
#include <utility>

#include "thread_stack.hpp"

namespace platform {

namespace {

pthread_t native(std::uintptr_t handle) { return static_cast<pthread_t>(handle); }

struct Entry {
  void (*function)(void*);
  void* argument;
};

void* run_entry(void* entry) {
  const Entry copy = *static_cast<Entry*>(entry);
  delete static_cast<Entry*>(entry);
  copy.function(copy.argument);
  return nullptr;
}

}  // namespace

OsThread::OsThread(OsThread&& other) noexcept
    : handle_(other.handle_),
      stack_base_(std::exchange(other.stack_base_, nullptr)),
      stack_size_(std::exchange(other.stack_size_, 0)),
      joinable_(std::exchange(other.joinable_, false)) {}

OsThread& OsThread::operator=(OsThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) detach();
    handle_ = other.handle_;
    stack_base_ = std::exchange(other.stack_base_, nullptr);
    stack_size_ = std::exchange(other.stack_size_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

OsThread::~OsThread() {
  if (joinable_) detach();
}

Result<OsThread> OsThread::start(std::size_t stack_size, void (*entry)(void*), void* argument) {
  auto stack = take_stack(stack_size);
  if (!stack) return std::unexpected(stack.error());
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) {
    give_back_stack(*stack);
    return std::unexpected(thread_library_error(code));
  }
  int code = stack->base ? pthread_attr_setstack(&attributes, stack->base, stack->size)
                         : pthread_attr_setstacksize(&attributes, stack_size);
  auto owned = std::make_unique<Entry>(Entry{entry, argument});
  pthread_t thread{};
  if (code == 0) code = pthread_create(&thread, &attributes, run_entry, owned.get());
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    give_back_stack(*stack);
    return std::unexpected(thread_library_error(code));
  }
  owned.release();
  OsThread started;
  started.handle_ = static_cast<std::uintptr_t>(thread);
  started.stack_base_ = stack->base;
  started.stack_size_ = stack->size;
  started.joinable_ = true;
  return started;
}

// Once joined, the thread no longer touches its stack.
void OsThread::join() {
  joinable_ = false;
  pthread_join(native(handle_), nullptr);
  give_back_stack(ThreadStack{std::exchange(stack_base_, nullptr), std::exchange(stack_size_, 0)});
}

// A detached thread's stack stays mapped: nothing tells when it is free.
void OsThread::detach() {
  joinable_ = false;
  stack_base_ = nullptr;
  stack_size_ = 0;
  pthread_detach(native(handle_));
}

}  // namespace platform
