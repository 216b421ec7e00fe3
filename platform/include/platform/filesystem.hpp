// File-system services the suite needs, on UTF-8 path texts in native form
// (backslash separators on Windows). Errors are values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

class Directory;

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
// Names are UTF-16 here: a path must be valid text to name a file.
inline constexpr bool kPathsAreBytes = false;
#else
inline constexpr char kPathSeparator = '/';
// Names are bytes: any path text names its file, valid UTF-8 or not.
inline constexpr bool kPathsAreBytes = true;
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
// `path`: a reader never sees part of the content, even after a crash. The
// temporary file has a fresh name that no other process holds, is created
// exclusively relative to the folder's handle and never through a link, gets
// the permissions any new file gets (on POSIX 0666 less the umask), and is
// removed on every failure and by an early end that begins before it is in
// place. A device or a pipe at the path is written in place instead, so it
// stays what it is: on POSIX whatever the path leads to that is neither a
// regular file nor a directory; on Windows a path whose full form is in the
// device namespace, as NUL, CON and \\.\pipe\... are. An error names the
// folder or the temporary file it concerns.
Result<void> write_file_whole(const std::string& path, std::string_view bytes);

// What a file is, whatever its name: it moves with it.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Creates an empty file when nothing stands at the path, and gives the new
// file's identity; none when something stood there. Whatever stands there
// already, a link included, is left untouched: it is neither followed,
// emptied nor given a new time.
Result<std::optional<FileIdentity>> create_new_file(const std::string& path);

// Removes the file at the path only while it is still the regular file of
// that identity (one this run made); anything else that stands there now, a
// folder tree or a link included, stays. Answers whether it removed it.
Result<bool> remove_file_if_same(const std::string& path, const FileIdentity& identity);

// Gives what stands at the path (a link itself, not its target) the current
// modification time, or creates an empty file when nothing does. Content is
// never changed.
Result<void> touch_file(const std::string& path);

// Opens the file for writing bytes as they are, creating it or emptying an
// existing one. The caller closes it with std::fclose. No child process
// inherits it.
Result<std::FILE*> open_for_writing(const std::string& path);

// The error behind the calling thread's last failed C runtime call on a file:
// errno on POSIX; on Windows the system code the runtime kept (_doserrno),
// as GetLastError() may have changed since.
Error last_runtime_error();

enum class FileType { Regular, Directory, Other };

// What stands at the path, after following links.
Result<FileType> file_type(const std::string& path);
// Whether a directory stands at the path (after following links); false when
// the path cannot be examined.
bool is_directory(const std::string& path);

// Whether any user may rename and remove entries of the directory at the
// path that are not theirs (links followed): on POSIX write permission for
// others without the sticky bit; on Windows an access list that lets a group
// of every user (Everyone, Authenticated Users, Users) delete any entry.
Result<bool> open_to_every_user(const std::string& path);

// The full path of the running executable.
Result<std::string> executable_path();

// Deletes the file, link or directory tree at the path, of any depth. Links
// inside the tree (and on Windows any reparse point) are removed as links:
// what they point to is never entered or touched. A directory this process
// owns whose owner may not list, enter or change it gets those permissions
// back first (POSIX), and a directory on another mount than the path itself
// (another file system, or a bind mount) is neither entered nor removed: a
// CrossesDevices error. Directories met below the path's own children are
// moved into it, under fresh names, while it is emptied. Removal goes on past
// a failed entry; the first failure is returned, naming its path.
Result<void> remove_tree(const std::string& path);

// What copy_tree left out: entries that are neither a regular file, a
// directory nor a symbolic link (devices, pipes, sockets; on Windows any other
// reparse point, such as a junction, and a link whose target text the system
// does not give), directories on another file system or mount, and files and
// directories this process may not read or (Windows) that another process
// holds, by their path relative to the source, native separators, in the
// order met.
struct TreeCopy {
  std::vector<std::string> skipped;
};

// Copies the directory tree at `from` to `name` in `into`, where nothing may
// stand yet. Regular files are copied by content, up to the size each had
// when its copy began, holes kept where the system tells them (on POSIX with
// their permission bits); directories are recreated (on POSIX owner-only, as
// create_directory makes them), and a link is recreated as a link with the
// same target text: what a link points to is never entered, read or touched,
// and a `from` that is itself a link is refused. Other entries are skipped
// and listed. The entries of a directory are met in the order of their names
// (bytes on POSIX, UTF-16 code units on Windows). A destination inside the
// source, however its path reaches it, is refused with an InvalidInput error
// before anything is copied. The copy goes on past a failed entry and returns
// the first failure, which names the path it concerns (the source's or the
// copy's side). Once an early end has begun it stops before its next entry,
// with an Interrupted error, leaving the partial copy to its caller.
Result<TreeCopy> copy_tree(const std::string& from, const Directory& into, const std::string& name);
// The same into the path `to`, whose parent must exist.
Result<TreeCopy> copy_tree(const std::string& from, const std::string& to);

// Marks a file as executable by its owner and everyone who may read it
// (POSIX: adds x where r is set); does nothing on Windows.
Result<void> make_executable(const std::string& path);

// The path joined to the current folder when it is relative; on Windows also
// made whole as the system reads it ("." and ".." taken out).
Result<std::string> absolute_path(const std::string& path);

// What stands at `name` inside the directory at `path` (none when nothing
// does), a link taken as Other at either. An error when `path` is no
// directory itself: NotFound when nothing is there, NotADirectory for a link
// (on Windows any reparse point) or a file. The directory is opened once, so
// both answers concern the same directory even while others rename it; an
// entry missing from a directory that has left the path meanwhile is
// NotFound, as the directory is no longer there.
Result<std::optional<FileType>> entry_type_in(const std::string& path, const std::string& name);

// Whether the two paths lead to the same file or directory, links followed,
// judged by the system's identity of it (device and inode on POSIX, volume and
// file id on Windows), not by the path texts.
Result<bool> same_file(const std::string& a, const std::string& b);

// Renames the entry at `from` to `to` only while nothing stands at `to`;
// otherwise an error of kind AlreadyExists (or DirectoryNotEmpty), and what
// stands there is left as it is. Where the file system cannot refuse to
// replace (some POSIX ones), an empty directory at `to` is replaced.
Result<void> rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace platform
