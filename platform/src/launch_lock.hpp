// The lock that keeps launches from handing each other's pipe ends to a child.
#pragma once

#include <mutex>

namespace platform {

// Held by every launch while its child's pipe ends are inheritable, until the
// suite has closed its copies of them. On Windows a child is given the list of
// the handles it inherits, but where the system takes no list it inherits
// every inheritable handle of the process, and without the lock one launch's
// child would hold another's pipe ends open. On POSIX the ends are
// close-on-exec and the child closes everything besides its standard
// streams, so no child could get another's; the lock is held there too, so
// that launches are alike on both.
std::mutex& launch_lock();

}  // namespace platform
