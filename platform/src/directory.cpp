#include "platform/directory.hpp"

#include <utility>

#include "platform/filesystem.hpp"
#include "tree_primitives.hpp"

namespace platform {
namespace {

template <class T>
Result<T> named(std::string path, Result<T> result) {
  if (!result) return std::unexpected(Error::with_path(std::move(path), std::move(result).error()));
  return result;
}

// A directory opened below `parent` carries the path it was reached by.
Result<Directory> with_path(std::string path, Result<Directory> opened) {
  if (!opened) return std::unexpected(Error::with_path(std::move(path), std::move(opened).error()));
  tree::Access::name(*opened, std::move(path));
  return opened;
}

}  // namespace

Result<tree::Parent> tree::open_parent_of(const std::string& path) {
  const std::string parent = parent_path(path);
  Result<Directory> opened = Directory::open(parent.empty() ? "." : parent);
  if (!opened) return std::unexpected(Error::with_path(path, opened.error().without_path()));
  return Parent{std::move(*opened), std::string(last_component(path))};
}

std::string Directory::path_of(std::string_view name) const { return join_path(path_, name); }

Result<Directory> Directory::make_directory(const std::string& name) const {
  return with_path(path_of(name), tree::make_directory(*this, name));
}

Result<Directory> Directory::open_directory(const std::string& name) const {
  return with_path(path_of(name),
                   tree::enter(*this, {name, tree::EntryType::Directory}, tree::Purpose::Copy));
}

Result<void> Directory::write_new_file(const std::string& name, std::string_view bytes,
                                       NewFile kind) const {
  return named(path_of(name), tree::write_new_file(*this, name, bytes, kind));
}

Result<void> Directory::rename(const std::string& from, const Directory& target,
                               const std::string& to, bool replace) const {
  return named(target.path_of(to), tree::rename(*this, from, target, to, replace));
}

Result<void> Directory::remove_file(const std::string& name) const {
  return named(path_of(name), tree::remove_entry(*this, {name, tree::EntryType::File}));
}

}  // namespace platform
