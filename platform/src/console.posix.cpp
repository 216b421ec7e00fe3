#include "platform/console.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "posix/descriptor.hpp"

namespace platform {

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

Result<void> write_stream(StdStream stream, std::string_view bytes) {
  // Anything buffered in C stdio goes first so that the order of output holds.
  std::fflush(stream == StdStream::Out ? stdout : stderr);
  const int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  return posix::write_all(fd, bytes);
}

bool stdout_is_interactive_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::uint16_t> stdout_console_attributes() { return std::nullopt; }

void set_stdout_console_attributes(std::uint16_t) {}

}  // namespace platform
