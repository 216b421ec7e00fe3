// The way down a tree walk: the directories from the walk's root to where it
// is, entered through descriptors so that no path is resolved twice.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <vector>

#include "descriptor.hpp"
#include "platform/error.hpp"

namespace platform::posix {

// What a directory is, whatever its name: it moves with it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId file_id(const struct stat& info);

// The identity of an open descriptor's file.
Result<FileId> file_id_of(int fd);

// Only the deepest few directories keep their descriptor, so a tree of any
// depth needs a bounded number of them. When the walk climbs back to a
// directory whose descriptor was closed, it is opened again through ".." of
// the directory just left, and must be the same directory as before (a
// directory renamed away meanwhile would lead elsewhere).
class DirectoryChain {
 public:
  // Enters a directory below the deepest one (the first is the root).
  void enter(UniqueFd directory, FileId id);
  // The deepest directory's descriptor.
  int deepest() const { return levels_.back().fd.get(); }
  // Leaves the deepest directory; the one above, if any, is the deepest then.
  Result<void> leave();

 private:
  // Enough to keep reopening rare; far below any descriptor limit.
  static constexpr std::size_t kOpenLevels = 32;

  struct Level {
    UniqueFd fd;
    FileId id;
  };
  std::vector<Level> levels_;
};

}  // namespace platform::posix
