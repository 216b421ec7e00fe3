#include "platform/process.hpp"

namespace platform {

std::mutex& launch_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace platform
