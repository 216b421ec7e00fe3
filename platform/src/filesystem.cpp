#include "platform/filesystem.hpp"

#include <cstddef>
#include <optional>

#include "filesystem_backend.hpp"
#include "platform/directory.hpp"
#include "platform/early_end.hpp"
#include "platform/fresh_name.hpp"
#include "tree_primitives.hpp"

namespace platform {

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !is_path_separator(joined.back())) joined += kPathSeparator;
  joined += name;
  return joined;
}

namespace {

std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_path_separator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string parent_path(std::string_view path) {
  std::size_t cut = last_separator(path);
  if (cut == std::string_view::npos) return {};
  while (cut > 0 && is_path_separator(path[cut - 1])) --cut;
  // Keep a root ("/" or "C:\") whole.
  if (cut == 0) return std::string(path.substr(0, 1));
#ifdef _WIN32
  if (cut == 2 && path[1] == ':') return std::string(path.substr(0, 3));
#endif
  return std::string(path.substr(0, cut));
}

std::string_view last_component(std::string_view path) {
  std::size_t cut = last_separator(path);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_directory(const std::string& path) {
  Result<FileType> type = file_type(path);
  return type.has_value() && type.value() == FileType::Directory;
}

Result<void> create_directories(const std::string& path) {
  Result<void> made = create_directory(path);
  if (made.has_value()) return made;
  if (made.error().kind() == ErrorKind::AlreadyExists) {
    if (is_directory(path)) return {};
    return made;
  }
  std::string parent = parent_path(path);
  if (made.error().kind() != ErrorKind::NotFound || parent.empty() || parent == path) return made;
  Result<void> ancestors = create_directories(parent);
  if (!ancestors.has_value()) return ancestors;
  made = create_directory(path);
  // Someone else may have created it in the meantime.
  if (!made.has_value() && made.error().kind() == ErrorKind::AlreadyExists && is_directory(path)) {
    return {};
  }
  return made;
}

// The temporary file is one more entry of the folder, taken under a fresh
// name relative to the folder's handle; the rename then puts it in place.
Result<void> write_file_whole(const std::string& path, std::string_view bytes) {
  INTAKE_ASSIGN_OR_RETURN(const bool written_in_place,
                          filesystem_backend::write_in_place_when_device(path, bytes));
  if (written_in_place) return {};
  const std::string parent = parent_path(path);
  const std::string name(last_component(path));
  Result<Directory> opened = Directory::open(parent.empty() ? "." : parent);
  // Named by the file to be written, which is what the caller knows.
  if (!opened) return std::unexpected(Error::with_path(path, opened.error().without_path()));
  const Directory& folder = *opened;
  NameDraw draw({name + ".partial-", kHexDigits, 16});
  // Tracked from its creation: an early end removes it unless this is done
  // with it first.
  std::optional<TrackedTree> tracked;
  INTAKE_ASSIGN_OR_RETURN(
      const std::string temporary,
      take_fresh_name(draw, kTemporaryNameAttempts, [&](const std::string& drawn) -> Result<void> {
        INTAKE_ASSIGN_OR_RETURN(tracked, make_tracked(folder.path_of(drawn), RemovedBy::Maker, [&] {
                                  return folder.write_new_file(drawn, bytes);
                                }));
        return {};
      }));
  Result<void> renamed = folder.rename(temporary, folder, name, true);
  if (!renamed) (void)folder.remove_file(temporary);
  return renamed;
}

Result<std::optional<FileIdentity>> create_new_file(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(const tree::Parent parent, tree::open_parent_of(path));
  FileIdentity made;
  Result<void> written =
      tree::write_new_file(parent.directory, parent.name, "", NewFile::Plain, &made);
  if (written) return made;
  if (written.error().kind() == ErrorKind::AlreadyExists) return std::nullopt;
  return std::unexpected(Error::with_path(path, std::move(written).error()));
}

Result<bool> remove_file_if_same(const std::string& path, const FileIdentity& identity) {
  INTAKE_ASSIGN_OR_RETURN(const tree::Parent parent, tree::open_parent_of(path));
  Result<bool> removed = tree::remove_file_if(parent.directory, parent.name, identity);
  if (!removed) return std::unexpected(Error::with_path(path, std::move(removed).error()));
  return removed;
}

}  // namespace platform
