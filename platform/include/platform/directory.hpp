// A directory this run opened or made, and the one way the suite writes a
// file for someone else: relative to such a directory, under a name where
// nothing stood, never through a link, and by a handle no tool inherits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

namespace tree {
struct Access;
}

enum class NewFile { Plain, Executable };

class Directory {
 public:
  // Opens the directory at the path; links on the way there are followed, as
  // the caller named the path. Errors name the path.
  static Result<Directory> open(const std::string& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The path it was opened by, or its parent's joined with its name: for
  // messages, and for callers that must hand a path on (a tool's home).
  const std::string& path() const { return path_; }
  std::string path_of(std::string_view name) const;

  // Creates the directory `name` in this one (owner-only on POSIX) and opens
  // it, never through a link: what stands at the name already is an error of
  // kind AlreadyExists.
  Result<Directory> make_directory(const std::string& name) const;

  // Opens the directory `name` in this one; a link there is refused
  // (NotADirectory), never followed.
  Result<Directory> open_directory(const std::string& name) const;

  // Creates the file `name` holding `bytes`. Whatever stands at the name
  // already (a file, a link, a pipe) is an AlreadyExists error and stays as
  // it is. An executable file gets execute permission where it has read
  // permission (POSIX); on Windows the two are the same. The file gets the
  // permissions any new file gets (on POSIX 0666 less the umask). Errors
  // name the file.
  Result<void> write_new_file(const std::string& name, std::string_view bytes,
                              NewFile kind = NewFile::Plain) const;

  // Renames the entry `from` of this directory to `to` in `target`. Unless
  // `replace`, only while nothing stands at `to` (AlreadyExists or
  // DirectoryNotEmpty otherwise; where the file system cannot refuse to
  // replace, an empty directory there is replaced). Errors name `to`.
  Result<void> rename(const std::string& from, const Directory& target, const std::string& to,
                      bool replace) const;

  // Removes the file or link `name` (not a directory).
  Result<void> remove_file(const std::string& name) const;

  // The system's handle (a descriptor on POSIX, a HANDLE on Windows).
  std::intptr_t native() const { return handle_; }

 private:
  friend struct tree::Access;
  Directory(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  std::intptr_t handle_;
  std::string path_;
};

}  // namespace platform
