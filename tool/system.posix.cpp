#include "system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vesk {

namespace {

SystemError last_error() { return {std::strerror(errno)}; }

Outcome<std::string> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal arrived before any byte was read. Nothing is lost, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      return {std::nullopt, last_error()};
    }
    if (got == 0) return {std::move(bytes), {}};
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than offered: after 4096 of 10000, the loop goes on with the
    // remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Outcome<std::string> read_standard_input() { return read_all(STDIN_FILENO); }

Outcome<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, last_error()};
  Outcome<std::string> read = read_all(fd);
  ::close(fd);
  return read;
}

std::optional<SystemError> ensure_directory(const std::string& path) {
  // Creates the last path component only, so a missing parent is reported as an error.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
  return last_error();
}

std::optional<SystemError> write_file_atomically(const std::string& temporary,
                                                 const std::string& final_path,
                                                 std::string_view bytes) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  bool stored = write_all(fd, bytes) && ::fsync(fd) == 0;
  SystemError error = stored ? SystemError{} : last_error();
  // Some write errors surface only at close, so a failed close also prevents the rename. An
  // earlier error is kept, being the actual cause.
  if (::close(fd) != 0 && stored) {
    stored = false;
    error = last_error();
  }
  if (stored && ::rename(temporary.c_str(), final_path.c_str()) == 0) return std::nullopt;
  // Still stored here means the rename failed; its errno is read before unlink can overwrite it.
  if (stored) error = last_error();
  ::unlink(temporary.c_str());
  return error;
}

void write_standard_error(std::string_view text) { write_all(STDERR_FILENO, text); }

long long seconds_since_epoch() { return static_cast<long long>(std::time(nullptr)); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace vesk

int main(int argc, char** argv) {
  return vesk::run(std::vector<std::string>(argv + 1, argv + argc));
}
