// The process's standard output and standard error as the runner writes to
// them: bytes go out unchanged to files and pipes (no text-mode translation),
// and UTF-8 text is shown correctly on a Windows console.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

enum class StdStream { Out, Err };

// Called once at start-up, before anything is written: a closed reader must
// give a write error rather than end the process (POSIX ignores SIGPIPE), and
// the C runtime's streams must not translate line feeds (Windows binary mode).
void prepare_standard_streams();

// Writes all of `bytes` and flushes; a failed write gives the error.
Result<void> write_stream(StdStream stream, std::string_view bytes);
inline Result<void> write_stdout(std::string_view bytes) {
  return write_stream(StdStream::Out, bytes);
}
inline Result<void> write_stderr(std::string_view bytes) {
  return write_stream(StdStream::Err, bytes);
}

// Standard output is an interactive terminal: a console (console-mode query
// succeeds; isatty on POSIX) or an MSYS/Cygwin pseudo-terminal pipe.
bool stdout_is_interactive_terminal();

// Windows console text attributes of standard output; nullopt when they
// cannot be read (and always on POSIX).
std::optional<std::uint16_t> stdout_console_attributes();
// Sets them; failures are ignored, and it does nothing where there is no console.
void set_stdout_console_attributes(std::uint16_t attributes);

}  // namespace platform
