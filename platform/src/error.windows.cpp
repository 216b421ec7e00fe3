/*
 * Maps Windows error codes to the platform-neutral ErrorKind and to UTF-8 text, and captures the
 * calling thread's last error as an Error. Codes travel as signed 32-bit values and are cast back
 * to DWORD before use, which restores the same bits: 0x80070005 is held as -2147024891 and comes
 * back unchanged.
 */
#include "platform/error.hpp"

#include <windows.h>

#include "platform/utf8.hpp"
#include "windows/wide.hpp"

namespace platform {

ErrorKind kind_of_os_error(std::int32_t code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::AlreadyExists;
    case ERROR_INVALID_PARAMETER:
      return ErrorKind::InvalidInput;
    case ERROR_BROKEN_PIPE:
    // A write to a pipe whose other end is closing can report this code instead of
    // ERROR_BROKEN_PIPE.
    case ERROR_NO_DATA:
      return ErrorKind::BrokenPipe;
    case ERROR_DIRECTORY:
      return ErrorKind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::DirectoryNotEmpty;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::StorageFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::OutOfMemory;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
      return ErrorKind::InvalidFilename;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
      return ErrorKind::TimedOut;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ErrorKind::Unsupported;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::ReadOnlyFilesystem;
    case ERROR_BUSY:
      return ErrorKind::ResourceBusy;
    case ERROR_NOT_SAME_DEVICE:
      return ErrorKind::CrossesDevices;
    default:
      return ErrorKind::Uncategorized;
  }
}

std::string os_error_message(std::int32_t code) {
  wchar_t buffer[512];
  // No arguments are passed for placeholders such as %1, so IGNORE_INSERTS must stay: it leaves
  // them in the text as they are.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer,
                                sizeof buffer / sizeof buffer[0], nullptr);
  // Zero means failure and leaves nothing usable in the buffer, so this return must precede any
  // read of it.
  if (length == 0) return "system error " + std::to_string(code) + " (no text available)";
  while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) --length;
  // The trimmed length bounds the view, since the cut line ending is still in the buffer: "Access
  // is denied.\r\n" goes from 19 units to 17.
  return utf16_to_utf8_lossy(windows::as_utf16(std::wstring_view(buffer, length)));
}

Error Error::last_os_error() { return Error::os(static_cast<std::int32_t>(GetLastError())); }

}  // namespace platform
