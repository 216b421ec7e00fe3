#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/descriptor.hpp"
#include "run_ledger_backend.hpp"

// The hold is flock(), which belongs to the open file description: any other
// descriptor of the file, in this process or another, is refused it, and the
// system drops it when the last descriptor of that description closes, at
// the latest when the process ends. It works alike on tmpfs, ext4 and
// overlayfs, which have no file creation that is also a lock: a ledger is
// therefore made under its making name, locked, and only then renamed into
// its name, so that no sweeper ever finds it at its name unlocked.
namespace platform::run_ledger::backend {
namespace {

using posix::UniqueFd;

int fd_of(const Directory& directory) { return static_cast<int>(directory.native()); }

std::unexpected<Error> last_error() { return std::unexpected(Error::last_os_error()); }

std::unexpected<Error> taken() {
  return std::unexpected(Error::from_kind(ErrorKind::AlreadyExists));
}

FileIdentity identity_in(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

int open_retrying(int at, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes the lock unless another description holds it: whether it did.
Result<bool> lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return last_error();
}

// Whether `name` in the folder is still the file open at `fd`.
Result<bool> still_at(int folder, const std::string& name, int fd) {
  struct stat open_file;
  struct stat at_name;
  if (::fstat(fd, &open_file) != 0) return last_error();
  if (::fstatat(folder, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return last_error();
  }
  return identity_in(open_file) == identity_in(at_name);
}

}  // namespace

HeldFile::~HeldFile() { UniqueFd(static_cast<int>(handle_)).reset(); }

Result<HeldFile> make_held(const Directory& folder, const std::string& name) {
  const std::string making = name + std::string(kMakingSuffix);
  // Owner-only: another user could otherwise write names into it.
  UniqueFd fd(open_retrying(fd_of(folder), making.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd.valid()) return last_error();
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return last_error();
  const FileIdentity identity = identity_in(info);
  auto unmake = [&] { (void)tree::remove_file_if(folder, making, identity); };
  Result<bool> locked = lock(fd.get());
  // A sweeper took the file before it was locked, and removes it.
  if (locked && !*locked) return taken();
  if (!locked) {
    unmake();
    return std::unexpected(std::move(locked).error());
  }
  Result<void> renamed = tree::rename(folder, making, folder, name, false);
  if (!renamed) {
    // ENOENT: a sweeper took and removed it just before it was locked.
    if (renamed.error().kind() == ErrorKind::NotFound) return taken();
    unmake();
    return std::unexpected(std::move(renamed).error());
  }
  return HeldFile(fd.release(), identity);
}

Result<void> write_at(const HeldFile& file, std::uint64_t offset, std::string_view bytes) {
  const int fd = static_cast<int>(file.native());
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return posix::write_all(fd, bytes);
}

Result<std::optional<HeldFile>> take_unheld(const Directory& folder, const tree::Entry& entry) {
  // Read and write: a lock over NFS wants a descriptor open for writing. A
  // pipe that took the name since is not waited on.
  UniqueFd fd(open_retrying(fd_of(folder), entry.name.c_str(), O_RDWR | O_NONBLOCK));
  if (!fd.valid()) {
    // Gone, a link or no file (it changed since it was listed), or not ours.
    if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EACCES ||
        errno == EPERM) {
      return std::nullopt;
    }
    return last_error();
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return std::nullopt;
  }
  INTAKE_ASSIGN_OR_RETURN(const bool locked, lock(fd.get()));
  if (!locked) return std::nullopt;
  // The sweep that held it before, or its run at its end, may have removed it.
  INTAKE_ASSIGN_OR_RETURN(const bool there, still_at(fd_of(folder), entry.name, fd.get()));
  if (!there) return std::nullopt;
  return HeldFile(fd.release(), identity_in(info));
}

Result<std::string> read_all(const HeldFile& file) {
  const int fd = static_cast<int>(file.native());
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// Removed while still locked, so no sweeper can take it for a dead run's in
// between.
Result<void> remove_held(const Directory& folder, const std::string& name, HeldFile& file) {
  Result<bool> removed = tree::remove_file_if(folder, name, file.identity());
  HeldFile closing = std::move(file);
  if (!removed) return std::unexpected(std::move(removed).error());
  return {};
}

}  // namespace platform::run_ledger::backend
