// One pointer per thread for each type T: a scope installs itself (or what it
// owns) and puts back what it found when it ends.
//
// The slot is a plain pointer because thread-local objects with destructors
// are unsafe with mingw-w64's emulated thread-local storage (their destructors
// run after the storage is freed); whatever the pointer designates is owned
// by the scope that installed it.
#pragma once

#include <utility>

namespace platform {

template <class T>
class ThreadSlot {
 public:
  // What is installed on the calling thread, or null.
  static T* get() { return current_; }

  // Installs `value` on the calling thread; answers what was there, for
  // uninstall.
  static T* install(T* value) { return std::exchange(current_, value); }

  // Puts `previous` back, if `value` is still the one installed.
  static void uninstall(T* value, T* previous) {
    if (current_ == value) current_ = previous;
  }

 private:
  static inline thread_local T* current_ = nullptr;
};

}  // namespace platform
