/*
 * Holds the process's one launch mutex, created at first use.
 */
#include "launch_lock.hpp"

namespace platform {

std::mutex& launch_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace platform
