/*
 * Maps errno values to the platform-neutral ErrorKind and to readable text, and captures the
 * calling thread's errno as an Error. Both translations work from the code they are given and
 * never read errno as their input, so a saved code can be translated later. Callers such as
 * create_directories branch on ErrorKind values, so moving a code to another kind can change
 * behaviour, not just wording.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the
// buffer); these overloads accept whichever the C library declares.
[[maybe_unused]] const char* message_from(const char* returned, const char*) { return returned; }
// A nonzero result, such as ERANGE when the text does not fit, becomes null, and os_error_message
// then builds its numbered fallback.
[[maybe_unused]] const char* message_from(int failed, const char* buffer) {
  return failed == 0 ? buffer : nullptr;
}

}  // namespace

ErrorKind kind_of_os_error(std::int32_t code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EINVAL:
      return ErrorKind::InvalidInput;
    case EAGAIN:
      return ErrorKind::WouldBlock;
    case EPIPE:
      return ErrorKind::BrokenPipe;
    case EINTR:
      return ErrorKind::Interrupted;
    case ENOTDIR:
      return ErrorKind::NotADirectory;
    case EISDIR:
      return ErrorKind::IsADirectory;
    case ENOTEMPTY:
      return ErrorKind::DirectoryNotEmpty;
    case ENOSPC:
      return ErrorKind::StorageFull;
    case EROFS:
      return ErrorKind::ReadOnlyFilesystem;
    case EBUSY:
      return ErrorKind::ResourceBusy;
    case EXDEV:
      return ErrorKind::CrossesDevices;
    case ENAMETOOLONG:
      return ErrorKind::InvalidFilename;
    case E2BIG:
      return ErrorKind::ArgumentListTooLong;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case ENOSYS:
      return ErrorKind::Unsupported;
    case EFBIG:
      return ErrorKind::FileTooLarge;
    case EMLINK:
      return ErrorKind::TooManyLinks;
    case EDEADLK:
      return ErrorKind::Deadlock;
    case ECONNREFUSED:
      return ErrorKind::ConnectionRefused;
    case ECONNRESET:
      return ErrorKind::ConnectionReset;
    case ECONNABORTED:
      return ErrorKind::ConnectionAborted;
    case ENOTCONN:
      return ErrorKind::NotConnected;
    case EADDRINUSE:
      return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return ErrorKind::AddrNotAvailable;
    // ELOOP, for one, ends here, so take_entry tells it apart by the raw code.
    default:
      return ErrorKind::Uncategorized;
  }
}

std::string os_error_message(std::int32_t code) {
  char buffer[256] = {};
  // The GNU form may return a static string and leave the buffer untouched, so the returned
  // pointer decides which text is used.
  const char* text = message_from(strerror_r(code, buffer, sizeof buffer), buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(code);
}

// Call this directly after the failing call: cleanup or another library call in between may
// overwrite errno.
Error Error::last_os_error() { return Error::os(errno); }

}  // namespace platform
