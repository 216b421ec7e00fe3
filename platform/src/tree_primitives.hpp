// The directory primitives that the one tree walk (tree_walk.cpp) is written
// over, one set per backend (directory.<backend>.cpp). Every name is taken
// relative to an open directory, and no link is ever followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "platform/error.hpp"
#include "platform/filesystem.hpp"

namespace platform::tree {

// How a backend makes a Directory of a handle it opened. Directories a walk
// opens carry no path of their own (a deep tree's paths would add up): the
// walk names them in its errors from the way it came down.
struct Access {
  static Directory make(std::intptr_t handle, std::string path = {}) {
    return Directory(handle, std::move(path));
  }
  static void name(Directory& directory, std::string path) { directory.path_ = std::move(path); }
};

// The folder a path's last component is in, opened, and that component: what
// the walks and the single-file operations take relative to a handle. An
// error names the path.
struct Parent {
  Directory directory;
  std::string name;
};
Result<Parent> open_parent_of(const std::string& path);

enum class EntryType { File, Directory, Link, Other };

// An entry as its directory's listing gave it.
struct Entry {
  std::string name;
  EntryType type;
  // The file id the listing gave (Windows), which the entry opened later
  // must have; 0 where the listing gives none.
  std::int64_t listed_id = 0;
  // A link to a directory (Windows makes the two kinds of link apart).
  bool directory_link = false;
};

using Identity = FileIdentity;

// The file system and mount a directory is on. On Windows another volume is
// reached only through a reparse point, which the walk never enters: one
// value for all.
struct Mount {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
  friend bool operator==(const Mount&, const Mount&) = default;
};

// The backends of Directory's operations, whose errors name nothing: the
// caller knows which path to name.
Result<Directory> make_directory(const Directory& parent, const std::string& name);
// `made`, when given, gets the new file's identity.
Result<void> write_new_file(const Directory& parent, const std::string& name,
                            std::string_view bytes, NewFile kind, Identity* made = nullptr);
// Removes the file `name` while it is the regular file of that identity;
// whether it did.
Result<bool> remove_file_if(const Directory& parent, const std::string& name,
                            const Identity& identity);
Result<void> rename(const Directory& from_parent, const std::string& from,
                    const Directory& to_parent, const std::string& to, bool replace);

// The names of the directory, "." and ".." left out, in the order of their
// names (bytes on POSIX, UTF-16 code units on Windows).
Result<std::vector<Entry>> list(const Directory& directory);

// What stands at `name`, not following a link; none when nothing does.
Result<std::optional<Entry>> entry_at(const Directory& parent, const std::string& name);

enum class Purpose { Copy, Removal };

// Opens the listed directory, never through a link: one that took its name
// since is an error of kind NotADirectory. For removal, a directory this
// process owns whose owner may not list, enter or change it gets those
// permissions back first (POSIX).
Result<Directory> enter(const Directory& parent, const Entry& entry, Purpose purpose);

// The directory above an open one, for a walk that closed it to stay within
// its handle budget.
Result<Directory> open_parent(const Directory& directory);

Result<Identity> identity_of(const Directory& directory);
Result<Mount> mount_of(const Directory& directory);

// Removes the listed file, link or other non-directory entry; a link goes
// as itself, never its target.
Result<void> remove_entry(const Directory& parent, const Entry& entry);
// Removes the empty directory `name`.
Result<void> remove_empty_directory(const Directory& parent, const std::string& name);

// A link's target text; none for an entry this system lists as a link but
// whose target it does not give (any other reparse point on Windows, or a
// link that Wine resolves when asked for the link itself).
Result<std::optional<std::string>> read_link(const Directory& parent, const Entry& entry);
Result<void> make_link(const Directory& parent, const std::string& name, const std::string& target,
                       bool to_directory);

enum class FileCopy { Copied, Unreadable };

// A failed file copy, and on which side.
struct CopyFailure {
  bool at_destination;
  Error error;
};

// Copies the listed regular file into `to` under the same name, created
// exclusively, up to the size it had when its copy began, keeping holes
// where the system tells them (and on POSIX its permission bits). A file
// this process may not read, or that another process holds, is Unreadable
// and nothing is made for it.
Result<FileCopy, CopyFailure> copy_file(const Directory& from, const Entry& entry,
                                        const Directory& to);

// How many directory levels a walk may keep open at once: taken from the
// process's descriptor limit on POSIX, so that other threads still have
// room; unbounded on Windows.
std::size_t open_level_budget();

}  // namespace platform::tree
