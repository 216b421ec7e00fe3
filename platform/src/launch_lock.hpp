// The lock that keeps launches from handing each other's pipe ends to a child.
#pragma once

#include <mutex>

namespace platform {

// Held by every launch from creating the child's inheritable pipe ends until
// the suite has closed its copies of them, so that no child inherits another
// launch's ends.
std::mutex& launch_lock();

}  // namespace platform
