#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace platform {

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

Result<void> write_stream(StdStream stream, std::string_view bytes) {
  // Anything buffered in C stdio goes first so that the order of output holds.
  std::fflush(stream == StdStream::Out ? stdout : stderr);
  const int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (written == 0) return Error::from_kind(ErrorKind::WriteZero);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool stdout_is_interactive_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::uint16_t> stdout_console_attributes() { return std::nullopt; }

void set_stdout_console_attributes(std::uint16_t) {}

}  // namespace platform
