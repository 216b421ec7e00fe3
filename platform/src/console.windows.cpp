/*
 * Writes to the standard streams on Windows by the kind of handle behind them. A console gets
 * UTF-16 text, with an unfinished UTF-8 sequence kept per stream until the next write; other
 * handles get the bytes through windows::write_all. The remaining functions tell whether output
 * reaches a terminal and read or set the console's text attributes.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "utf8_tail.hpp"
#include "windows/handle.hpp"

namespace platform {
namespace {

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only on console handles, so its failure marks a file or a pipe.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

Result<void> write_console_all(HANDLE handle, std::u16string_view text) {
  while (!text.empty()) {
    // If 8192 units would end on a high surrogate, 8191 are sent and the pair opens the next call.
    DWORD chunk = text.size() > 8192 ? 8192 : static_cast<DWORD>(text.size());
    // A surrogate pair stays within one call.
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, text.data(), chunk, &written, nullptr)) {
      return std::unexpected(Error::last_os_error());
    }
    // A call that succeeds without writing would otherwise keep this loop running forever.
    if (written == 0) return std::unexpected(Error::from_kind(ErrorKind::WriteZero));
    text.remove_prefix(written);
  }
  return {};
}

// A console shows characters, not bytes: a UTF-8 sequence split across two
// writes is held back until its remaining bytes arrive.
struct ConsoleTail {
  std::mutex lock;
  // Holds at most three bytes, the longest unfinished tail.
  std::string pending;
};

// Each stream has its own tail, so half a character on one is never completed by bytes meant for
// the other.
ConsoleTail& tail_of(StdStream stream) {
  static ConsoleTail out;
  static ConsoleTail err;
  return stream == StdStream::Out ? out : err;
}

Result<void> write_console_text(StdStream stream, HANDLE handle, std::string_view bytes) {
  ConsoleTail& tail = tail_of(stream);
  // Held until the console write is done, so that concurrent writers to one stream neither mix
  // their text nor take each other's pending bytes.
  std::lock_guard<std::mutex> guard(tail.lock);
  std::string text = std::move(tail.pending);
  tail.pending.clear();
  text.append(bytes);
  // If C3 and A9 arrive in separate writes, the first leaves nothing complete and keeps C3; the
  // second joins them into one character.
  const std::size_t complete = text.size() - unfinished_utf8_tail(text);
  tail.pending = text.substr(complete);
  text.resize(complete);
  const std::optional<std::u16string> wide = utf8_to_utf16(decode_lossy(std::move(text)));
  if (!wide) return std::unexpected(Error::from_kind(ErrorKind::InvalidData));
  return write_console_all(handle, *wide);
}

// MSYS and Cygwin terminals appear to a native program as named pipes, so only the pipe's name
// tells them from ordinary pipes.
bool is_pseudo_terminal_pipe(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
  // The structure ends in a one-character array, and the extra room holds the rest of the name. A
  // name that does not fit makes the query fail, which counts as no terminal.
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                    static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  // The length is in bytes and the name need not end in a NUL.
  std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  const std::size_t slash = name.rfind(L'\\');
  if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  const bool msys_or_cygwin = name.starts_with(L"msys-") || name.starts_with(L"cygwin-");
  return msys_or_cygwin && name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace

// In text mode the C runtime would write each \n as \r\n.
void prepare_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Result<void> write_stream(StdStream stream, std::string_view bytes) {
  std::fflush(stream == StdStream::Out ? stdout : stderr);
  const HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(Error::os(ERROR_INVALID_HANDLE));
  }
  if (is_console(handle)) return write_console_text(stream, handle, bytes);
  return windows::write_all(handle, bytes);
}

bool stdout_is_interactive_terminal() {
  const HANDLE handle = handle_of(StdStream::Out);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return is_console(handle) || is_pseudo_terminal_pipe(handle);
}

std::optional<std::uint16_t> stdout_console_attributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(StdStream::Out), &info)) return std::nullopt;
  return static_cast<std::uint16_t>(info.wAttributes);
}

void set_stdout_console_attributes(std::uint16_t attributes) {
  SetConsoleTextAttribute(handle_of(StdStream::Out), attributes);
}

}  // namespace platform
