// File-system services the suite needs, on UTF-8 path texts in native form
// (backslash separators on Windows). Errors are values.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for the characters this platform accepts between path components.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// `base` and `name` joined by one native separator.
std::string join_path(std::string_view base, std::string_view name);

// The path without its last component and the separators before it; empty
// when there is nothing in front of the last component.
std::string parent_path(std::string_view path);

// The last component of the path (empty when the path ends in a separator).
std::string_view last_component(std::string_view path);

// The system's temporary directory for this process, absolute, without a
// trailing separator. On POSIX: TMPDIR, else TEST_TMPDIR (the folder a test
// harness gives its test), else /tmp. On Windows: what the system's
// temporary-path service answers.
Result<std::string> temp_directory();

// Creates one directory, not its ancestors: owner-only on POSIX, default
// security on Windows. A name that is taken gives an AlreadyExists error.
Result<void> create_directory(const std::string& path);

// Creates a directory and any missing ancestor; an existing directory is
// accepted.
Result<void> create_directories(const std::string& path);

// Writes the bytes as the whole content of the file, creating or replacing it.
Result<void> write_file(const std::string& path, std::string_view bytes);

// Writes the bytes to a temporary file beside `path`, then renames it over
// `path`: a reader never sees part of the content, even after a crash.
Result<void> write_file_whole(const std::string& path, std::string_view bytes);

// Opens the file for writing bytes as they are, creating it or emptying an
// existing one. The caller closes it with std::fclose.
Result<std::FILE*> open_for_writing(const std::string& path);

// The error behind the calling thread's last failed C runtime call on a file:
// errno on POSIX; on Windows the system code the runtime kept (_doserrno),
// as GetLastError() may have changed since.
Error last_runtime_error();

enum class FileType { Regular, Directory, Other };

// What stands at the path, after following links.
Result<FileType> file_type(const std::string& path);

// The full path of the running executable.
Result<std::string> executable_path();

// Deletes the file, link or directory tree at the path, of any depth. Links
// inside the tree (and on Windows any reparse point) are removed as links:
// what they point to is never entered or touched. On POSIX a directory this
// process owns whose owner may not list, enter or change it gets those
// permissions back first, and a directory on another mount than the path
// itself (another file system, or a bind mount) is neither entered nor
// removed: a CrossesDevices error. Removal goes on past a failed entry; the
// first failure is returned. On Windows the walk moves directories within
// the tree while it empties it.
Result<void> remove_tree(const std::string& path);

// What copy_tree left out: entries that are neither a regular file, a
// directory nor a symbolic link (devices, pipes, sockets; on Windows any other
// reparse point, such as a junction, and a link whose target text the system
// does not give), and on POSIX files and directories this process may not
// read, by their path relative to the source, native separators, in the order
// met.
struct TreeCopy {
  std::vector<std::string> skipped;
};

// Copies the directory tree at `from` to `to`, which must not exist yet (it
// is created; its parent must exist). Regular files are copied by content
// (on POSIX with their permission bits), directories are recreated (on POSIX
// owner-only, as create_directory makes them), and a link is recreated as a
// link with the same target text: what a link points to is never entered,
// read or touched, and a `from` that is itself a link is refused. Other
// entries are skipped and listed. The entries of a directory are met in the
// order of their names (bytes on POSIX, UTF-16 code units on Windows). A
// destination inside the source, however its path reaches it, is refused with
// an InvalidInput error: the copy never enters its own output (on POSIX it is
// refused before anything is copied, on Windows when the copy meets it). Stops
// at the first failure and returns its error, which names the path it
// concerns.
Result<TreeCopy> copy_tree(const std::string& from, const std::string& to);

// Marks a file as executable by its owner and everyone who may read it
// (POSIX: adds x where r is set); does nothing on Windows.
Result<void> make_executable(const std::string& path);

}  // namespace platform
