#include "system.hpp"

#include <windows.h>

#include <ctime>

namespace vesk {

namespace {

std::string to_utf8(const wchar_t* text, int length) {
  // The API rejects a length of zero, so empty text is answered here. Otherwise the first call
  // measures and the second fills: a single L'é' measures 2 bytes. With an explicit length, no
  // terminator is counted or written.
  if (length == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

SystemError last_error() {
  // Must come first, since the calls below can set a new code.
  DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer; LocalFree releases it further down. If no text is found, length is 0 and the bare
  // code is reported. Trailing line ends are trimmed because callers put the text inside a
  // one-line message.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) --length;
  std::string message =
      length > 0 ? to_utf8(text, static_cast<int>(length)) : "system error " + std::to_string(code);
  ::LocalFree(text);
  return {message};
}

Outcome<std::string> read_all(HANDLE handle) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      // The writer closing a pipe is the end of the input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {std::move(bytes), {}};
      return {std::nullopt, last_error()};
    }
    // A successful read of zero bytes marks the end of a file.
    if (got == 0) return {std::move(bytes), {}};
    bytes.append(buffer, got);
  }
}

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // Writing nothing counts as failure, because the loop would otherwise repeat without making
    // progress.
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_value(const std::string& name) {
  std::wstring wide_name = to_wide(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    // Only a variable that is not set gives nullopt; a zero size for another reason is passed on
    // as an empty value.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The measured size includes the terminator, but the second call returns the length without it:
  // for the value "abc", size is 4 and length is 3.
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  return to_utf8(value.data(), static_cast<int>(length));
}

Outcome<std::string> read_standard_input() { return read_all(::GetStdHandle(STD_INPUT_HANDLE)); }

Outcome<std::string> read_whole_file(const std::string& path) {
  // Sharing all three kinds of access lets the file be opened even while another program holds it
  // open for writing, provided that program shares reading.
  HANDLE file = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {std::nullopt, last_error()};
  Outcome<std::string> read = read_all(file);
  ::CloseHandle(file);
  return read;
}

std::optional<SystemError> ensure_directory(const std::string& path) {
  if (::CreateDirectoryW(to_wide(path).c_str(), nullptr) ||
      ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return std::nullopt;
  }
  return last_error();
}

std::optional<SystemError> write_file_atomically(const std::string& temporary,
                                                 const std::string& final_path,
                                                 std::string_view bytes) {
  std::wstring wide_temporary = to_wide(temporary);
  HANDLE file = ::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  bool stored = write_all(file, bytes) && ::FlushFileBuffers(file);
  // Taken before CloseHandle, which could replace the error code of the failed write or flush.
  SystemError error = stored ? SystemError{} : last_error();
  ::CloseHandle(file);
  // The handle was opened without sharing, so it has to be closed before this rename can work.
  // WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (stored && ::MoveFileExW(wide_temporary.c_str(), to_wide(final_path).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  // Reached with stored still true only when the move failed; its error is read before DeleteFileW
  // runs.
  if (stored) error = last_error();
  ::DeleteFileW(wide_temporary.c_str());
  return error;
}

void write_standard_error(std::string_view text) {
  // Straight to the handle: no text-mode translation of line ends.
  write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
}

long long seconds_since_epoch() { return static_cast<long long>(std::time(nullptr)); }

unsigned long process_id() { return ::GetCurrentProcessId(); }

}  // namespace vesk

// Arguments arrive as UTF-16, so bodies outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name, so run finds the command at index 0.
  for (int i = 1; i < argc; ++i) {
    args.push_back(vesk::to_utf8(argv[i], static_cast<int>(wcslen(argv[i]))));
  }
  return vesk::run(args);
}
