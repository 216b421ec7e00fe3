// The one removal and the one copy of a directory tree, written once over
// each backend's directory primitives (tree_primitives.hpp). Both go without
// recursion, with the way down held in an explicit list, reach every entry
// relative to an open directory, never follow a link, never enter another
// file system or mount, keep the first error and go on with the rest.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "platform/early_end.hpp"
#include "platform/filesystem.hpp"
#include "platform/fresh_name.hpp"
#include "tree_primitives.hpp"

namespace platform {
namespace {

using tree::Entry;
using tree::EntryType;
using tree::open_parent_of;
using tree::Parent;
using tree::Purpose;

template <class E>
void keep_first(Result<void>& first, std::unexpected<E> next) {
  if (first.has_value()) first = std::unexpected(Error(std::move(next).error()));
}

// The path from the walk's root to the directory it is in, kept as the walk
// goes down and up, so that no level holds a path of its own.
class PathTrail {
 public:
  explicit PathTrail(std::string root) : text_(std::move(root)) {}
  void enter(std::string_view name) {
    lengths_.push_back(text_.size());
    text_ = join_path(text_, name);
  }
  void leave() {
    text_.resize(lengths_.back());
    lengths_.pop_back();
  }
  const std::string& text() const { return text_; }
  std::string below(std::string_view name) const {
    return text_.empty() ? std::string(name) : join_path(text_, name);
  }

 private:
  std::string text_;
  std::vector<std::size_t> lengths_;
};

std::unexpected<Error> at_path(std::string path, Error error) {
  return std::unexpected(Error::with_path(std::move(path), std::move(error)));
}

Error another_mount() {
  return Error::custom(ErrorKind::CrossesDevices,
                       "not removed: another file system is mounted there");
}

// Removal. Every directory met below a child of the root is first moved into
// the root, under a fresh name, so the walk holds at most the root, the
// directory it empties and one it looks into, and resolves no name deeper
// than two levels, however deep the tree (Wine resolves each name from the
// file system's root). A directory is removed once emptied, as its own
// directories were moved out of it.
class Removal {
 public:
  Removal(const Directory& root, std::string path, tree::Mount mount)
      : root_(root), path_(std::move(path)), mount_(mount) {}

  Result<void> run() {
    empty(root_, path_, true);
    while (!pending_.empty()) {
      const Entry next = std::move(pending_.back());
      pending_.pop_back();
      const std::string shown = join_path(path_, next.name);
      {
        std::optional<Directory> directory = open_own(root_, next, shown);
        if (!directory) continue;
        empty(*directory, shown, false);
      }
      if (auto removed = tree::remove_empty_directory(root_, next.name); !removed) {
        keep_first(outcome_, at_path(shown, std::move(removed).error()));
      }
    }
    return std::move(outcome_);
  }

 private:
  // The directory entered to be emptied, on the root's mount; none (the
  // error kept, or a non-directory that took its name removed) otherwise.
  std::optional<Directory> open_own(const Directory& parent, const Entry& entry,
                                    const std::string& shown) {
    Result<Directory> directory = tree::enter(parent, entry, Purpose::Removal);
    if (!directory) {
      // Replaced by a link or a file since it was listed: remove that entry.
      if (directory.error().kind() == ErrorKind::NotADirectory) {
        if (auto removed = tree::remove_entry(parent, {entry.name, EntryType::File}); !removed) {
          keep_first(outcome_, at_path(shown, std::move(removed).error()));
        }
      } else {
        keep_first(outcome_, at_path(shown, std::move(directory).error()));
      }
      return std::nullopt;
    }
    Result<tree::Mount> mount = tree::mount_of(*directory);
    if (!mount) {
      keep_first(outcome_, at_path(shown, std::move(mount).error()));
      return std::nullopt;
    }
    if (*mount != mount_) {
      keep_first(outcome_, at_path(shown, another_mount()));
      return std::nullopt;
    }
    return std::move(*directory);
  }

  // Removes what is not a directory at once; directories wait in the root.
  void empty(const Directory& directory, const std::string& shown, bool is_root) {
    Result<std::vector<Entry>> entries = tree::list(directory);
    if (!entries) {
      keep_first(outcome_, at_path(shown, std::move(entries).error()));
      return;
    }
    for (Entry& entry : *entries) {
      const std::string entry_shown = join_path(shown, entry.name);
      if (entry.type != EntryType::Directory) {
        if (auto removed = tree::remove_entry(directory, entry); !removed) {
          keep_first(outcome_, at_path(entry_shown, std::move(removed).error()));
        }
        continue;
      }
      if (is_root) {
        pending_.push_back(std::move(entry));
        continue;
      }
      // Looked into first: a directory on another mount stays where it is.
      if (!open_own(directory, entry, entry_shown)) continue;
      Result<std::string> moved =
          take_fresh_name(names_, kMoveAttempts, [&](const std::string& drawn) {
            return tree::rename(directory, entry.name, root_, drawn, false);
          });
      if (!moved) {
        keep_first(outcome_, at_path(entry_shown, std::move(moved).error()));
        continue;
      }
      entry.name = std::move(*moved);
      pending_.push_back(std::move(entry));
    }
  }

  static constexpr std::uint32_t kMoveAttempts = 16;

  const Directory& root_;
  std::string path_;
  tree::Mount mount_;
  NameDraw names_{{".removing-", kHexDigits, 16}};
  std::vector<Entry> pending_;
  Result<void> outcome_;
};

}  // namespace

Result<void> remove_tree(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(const Parent parent, open_parent_of(path));
  Result<std::optional<Entry>> found = tree::entry_at(parent.directory, parent.name);
  if (!found) return at_path(path, std::move(found).error());
  if (!*found) return at_path(path, Error::from_kind(ErrorKind::NotFound));
  if ((*found)->type != EntryType::Directory) {
    if (auto removed = tree::remove_entry(parent.directory, **found); !removed) {
      return at_path(path, std::move(removed).error());
    }
    return {};
  }
  Result<void> outcome;
  {
    Result<Directory> root = tree::enter(parent.directory, **found, Purpose::Removal);
    if (!root) return at_path(path, std::move(root).error());
    Result<tree::Mount> mount = tree::mount_of(*root);
    if (!mount) return at_path(path, std::move(mount).error());
    outcome = Removal(*root, path, *mount).run();
  }
  if (auto removed = tree::remove_empty_directory(parent.directory, parent.name); !removed) {
    keep_first(outcome, at_path(path, std::move(removed).error()));
  }
  return outcome;
}

namespace {

Error destination_inside_source() {
  return Error::custom(ErrorKind::InvalidInput, "the copy's destination is inside its source");
}

// Whether the open directory is the one with identity `ancestor` or lies
// below it, by identity: climbing to each parent meets the real ones,
// whatever links or mounts a path went through.
Result<bool> lies_within(const Directory& directory, const tree::Identity& ancestor) {
  INTAKE_ASSIGN_OR_RETURN(tree::Identity id, tree::identity_of(directory));
  std::optional<Directory> at;
  for (;;) {
    if (id == ancestor) return true;
    INTAKE_ASSIGN_OR_RETURN(Directory up, tree::open_parent(at ? *at : directory));
    INTAKE_ASSIGN_OR_RETURN(const tree::Identity up_id, tree::identity_of(up));
    // The root is its own parent.
    if (up_id == id) return false;
    at = std::move(up);
    id = up_id;
  }
}

// One directory of the copy: both sides (closed while the walk is deep below
// them, within the budget), what they are, and the source's entries.
struct Level {
  std::optional<Directory> source;
  std::optional<Directory> copy;
  tree::Identity source_id;
  tree::Identity copy_id;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

Error moved_while_walked() {
  return Error::custom(ErrorKind::InvalidInput, "a directory moved while its tree was walked");
}

// The directory above `below` again, which must be the one the walk left.
Result<Directory> reopen_above(const Directory& below, const tree::Identity& expected) {
  INTAKE_ASSIGN_OR_RETURN(Directory up, tree::open_parent(below));
  INTAKE_ASSIGN_OR_RETURN(const tree::Identity id, tree::identity_of(up));
  if (id != expected) return std::unexpected(moved_while_walked());
  return up;
}

class Copy {
 public:
  Copy(std::string from, std::string to, tree::Mount mount, tree::Identity destination)
      : from_(std::move(from)), to_(std::move(to)), mount_(mount), destination_(destination) {}

  Result<TreeCopy> run(Level root) {
    levels_.push_back(std::move(root));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        if (!leave()) return std::unexpected(std::move(outcome_).error());
        continue;
      }
      // An early end waits for a copy into a tracked folder to stop.
      if (Result<void> going = unless_ending_early(); !going) {
        return std::unexpected(std::move(going).error());
      }
      const Entry& entry = level.entries[level.next++];
      copy_entry(level, entry);
    }
    if (!outcome_) return std::unexpected(std::move(outcome_).error());
    return std::move(copy_);
  }

 private:
  void skip(const std::string& name) { copy_.skipped.push_back(relative_.below(name)); }
  std::string source_path(const std::string& name) const {
    return join_path(from_, relative_.below(name));
  }
  std::string copy_path(const std::string& name) const {
    return join_path(to_, relative_.below(name));
  }

  void copy_entry(const Level& level, const Entry& entry) {
    const Directory& source = *level.source;
    const Directory& copy = *level.copy;
    switch (entry.type) {
      case EntryType::Other:
        skip(entry.name);
        return;
      case EntryType::Link: {
        Result<std::optional<std::string>> target = tree::read_link(source, entry);
        if (!target) {
          keep_first(outcome_, at_path(source_path(entry.name), std::move(target).error()));
        } else if (!*target) {
          skip(entry.name);
        } else if (auto made = tree::make_link(copy, entry.name, **target, entry.directory_link);
                   !made) {
          keep_first(outcome_, at_path(copy_path(entry.name), std::move(made).error()));
        }
        return;
      }
      case EntryType::File: {
        auto copied = tree::copy_file(source, entry, copy);
        if (!copied) {
          tree::CopyFailure& failure = copied.error();
          keep_first(outcome_, at_path(failure.at_destination ? copy_path(entry.name)
                                                              : source_path(entry.name),
                                       std::move(failure.error)));
        } else if (*copied == tree::FileCopy::Unreadable) {
          skip(entry.name);
        }
        return;
      }
      case EntryType::Directory:
        enter(source, copy, entry);
        return;
    }
  }

  void enter(const Directory& source, const Directory& copy, const Entry& entry) {
    Result<Directory> below = tree::enter(source, entry, Purpose::Copy);
    if (!below) {
      if (below.error().kind() == ErrorKind::PermissionDenied) return skip(entry.name);
      return keep_first(outcome_, at_path(source_path(entry.name), std::move(below).error()));
    }
    Result<tree::Identity> id = tree::identity_of(*below);
    Result<tree::Mount> mount = tree::mount_of(*below);
    if (!id || !mount) {
      return keep_first(outcome_, at_path(source_path(entry.name),
                                          !id ? std::move(id).error() : std::move(mount).error()));
    }
    // Checked before the copy began; met here only when the tree moved since.
    if (*id == destination_) {
      return keep_first(outcome_, at_path(source_path(entry.name), destination_inside_source()));
    }
    // Another file system or mount is not entered: listed as left out.
    if (*mount != mount_) return skip(entry.name);
    Result<std::vector<Entry>> entries = tree::list(*below);
    if (!entries) {
      if (entries.error().kind() == ErrorKind::PermissionDenied) return skip(entry.name);
      return keep_first(outcome_, at_path(source_path(entry.name), std::move(entries).error()));
    }
    Result<Directory> made = tree::make_directory(copy, entry.name);
    if (!made) return keep_first(outcome_, at_path(copy_path(entry.name), std::move(made).error()));
    Result<tree::Identity> made_id = tree::identity_of(*made);
    if (!made_id) {
      return keep_first(outcome_, at_path(copy_path(entry.name), std::move(made_id).error()));
    }
    relative_.enter(entry.name);
    levels_.push_back({std::move(*below), std::move(*made), *id, *made_id, std::move(*entries), 0});
    // Only the deepest levels keep their handles, so a tree of any depth
    // needs a bounded number of them.
    if (levels_.size() > budget_) {
      Level& closed = levels_[levels_.size() - 1 - budget_];
      closed.source.reset();
      closed.copy.reset();
    }
  }

  // Leaves the deepest level; the one above, reopened if it was closed, is
  // the deepest then. False when it cannot be had again: the walk ends.
  bool leave() {
    Level left = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty()) return true;
    relative_.leave();
    Level& above = levels_.back();
    if (above.source) return true;
    Result<Directory> source = reopen_above(*left.source, above.source_id);
    if (!source) {
      keep_first(outcome_, at_path(join_path(from_, relative_.text()), std::move(source).error()));
      return false;
    }
    Result<Directory> copy = reopen_above(*left.copy, above.copy_id);
    if (!copy) {
      keep_first(outcome_, at_path(join_path(to_, relative_.text()), std::move(copy).error()));
      return false;
    }
    above.source = std::move(*source);
    above.copy = std::move(*copy);
    return true;
  }

  std::string from_;
  std::string to_;
  tree::Mount mount_;
  tree::Identity destination_;
  std::size_t budget_ = tree::open_level_budget();
  PathTrail relative_{""};
  std::vector<Level> levels_;
  TreeCopy copy_;
  Result<void> outcome_;
};

}  // namespace

Result<TreeCopy> copy_tree(const std::string& from, const Directory& into,
                           const std::string& name) {
  const std::string to = into.path_of(name);
  INTAKE_ASSIGN_OR_RETURN(const Parent parent, open_parent_of(from));
  Result<std::optional<Entry>> found = tree::entry_at(parent.directory, parent.name);
  if (!found) return at_path(from, std::move(found).error());
  if (!*found) return at_path(from, Error::from_kind(ErrorKind::NotFound));
  if ((*found)->type == EntryType::Link) {
    return at_path(from, Error::custom(ErrorKind::InvalidInput, "a link, not a directory"));
  }
  if ((*found)->type != EntryType::Directory) {
    return at_path(from, Error::from_kind(ErrorKind::NotADirectory));
  }
  Result<Directory> source = tree::enter(parent.directory, **found, Purpose::Copy);
  if (!source) return at_path(from, std::move(source).error());
  Result<tree::Identity> source_id = tree::identity_of(*source);
  if (!source_id) return at_path(from, std::move(source_id).error());
  Result<tree::Mount> mount = tree::mount_of(*source);
  if (!mount) return at_path(from, std::move(mount).error());
  Result<bool> inside = lies_within(into, *source_id);
  if (!inside) return at_path(to, std::move(inside).error());
  if (*inside) return at_path(to, destination_inside_source());
  Result<std::vector<Entry>> entries = tree::list(*source);
  if (!entries) return at_path(from, std::move(entries).error());
  Result<Directory> made = tree::make_directory(into, name);
  if (!made) return at_path(to, std::move(made).error());
  Result<tree::Identity> made_id = tree::identity_of(*made);
  if (!made_id) return at_path(to, std::move(made_id).error());
  Level root{std::move(*source), std::move(*made), *source_id, *made_id, std::move(*entries), 0};
  return Copy(from, to, *mount, *made_id).run(std::move(root));
}

Result<TreeCopy> copy_tree(const std::string& from, const std::string& to) {
  INTAKE_ASSIGN_OR_RETURN(const Parent parent, open_parent_of(to));
  return copy_tree(from, parent.directory, parent.name);
}

}  // namespace platform
