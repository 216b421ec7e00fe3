#include "platform/directory.hpp"

#include <windows.h>

#include <utility>

#include "platform/filesystem.hpp"
#include "windows/handle.hpp"
#include "windows/relative_file.hpp"
#include "windows/wide.hpp"

namespace platform {
namespace {

using windows::Disposition;
using windows::EntryKind;
using windows::UniqueHandle;

// Enough to list, enter, and make and rename entries in the directory.
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                         FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                         FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t as_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

template <class T>
Result<T> named(std::string path, Result<T> result) {
  if (!result) return std::unexpected(Error::with_path(std::move(path), std::move(result).error()));
  return result;
}

}  // namespace

Result<Directory> Directory::open(const std::string& path) {
  Result<std::wstring> name = windows::wide_path(path);
  if (!name) return std::unexpected(Error::with_path(path, std::move(name).error()));
  // Without security attributes the handle is not inheritable.
  UniqueHandle directory(::CreateFileW(name->c_str(), kDirectoryAccess | SYNCHRONIZE, kShareAll,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!directory.valid()) return std::unexpected(Error::with_path(path, Error::last_os_error()));
  return Directory(as_native(directory.release()), path);
}

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  return *this;
}

Directory::~Directory() { UniqueHandle(as_handle(handle_)).reset(); }

std::string Directory::path_of(std::string_view name) const { return join_path(path_, name); }

Result<Directory> Directory::make_directory(const std::string& name) const {
  const std::string path = path_of(name);
  INTAKE_ASSIGN_OR_RETURN(const std::wstring entry, named(path, windows::wide_path(name)));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle made,
      named(path, windows::open_relative(as_handle(handle_), entry, kDirectoryAccess, kShareAll,
                                         Disposition::CreateNew, EntryKind::Directory)));
  return Directory(as_native(made.release()), path);
}

Result<Directory> Directory::open_directory(const std::string& name) const {
  const std::string path = path_of(name);
  INTAKE_ASSIGN_OR_RETURN(const std::wstring entry, named(path, windows::wide_path(name)));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle opened,
      named(path, windows::open_relative(as_handle(handle_), entry, kDirectoryAccess, kShareAll,
                                         Disposition::OpenExisting, EntryKind::Directory)));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(opened.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(Error::with_path(path, Error::last_os_error()));
  }
  // A link or junction is opened as itself, and not entered.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(Error::with_path(path, Error::os(ERROR_DIRECTORY)));
  }
  return Directory(as_native(opened.release()), path);
}

Result<void> Directory::write_new_file(const std::string& name, std::string_view bytes,
                                       NewFile) const {
  const std::string path = path_of(name);
  INTAKE_ASSIGN_OR_RETURN(const std::wstring entry, named(path, windows::wide_path(name)));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle file,
      named(path, windows::open_relative(as_handle(handle_), entry, GENERIC_WRITE, FILE_SHARE_READ,
                                         Disposition::CreateNew, EntryKind::File)));
  Result<void> written = windows::write_all(file.get(), bytes);
  if (written) written = file.close();
  return named(path, std::move(written));
}

Result<void> Directory::rename(const std::string& from, const Directory& target,
                               const std::string& to, bool replace) const {
  const std::string path = target.path_of(to);
  INTAKE_ASSIGN_OR_RETURN(const std::wstring source, named(path, windows::wide_path(from)));
  INTAKE_ASSIGN_OR_RETURN(const std::wstring name, named(path, windows::wide_path(to)));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle entry,
      named(path_of(from), windows::open_relative(as_handle(handle_), source, DELETE, kShareAll,
                                                  Disposition::OpenExisting, EntryKind::Any)));
  // Wine refuses to replace a file that any handle holds, and a concurrent
  // writer's rename holds the file it just put in place for a moment: a
  // refusal is tried again a few times before it counts.
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    Result<void> renamed =
        windows::rename_by_handle(entry.get(), as_handle(target.handle_), name, replace);
    if (renamed || !replace || attempt == kAttempts) return named(path, std::move(renamed));
    const std::int32_t code = renamed.error().raw_os_error();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
      return named(path, std::move(renamed));
    }
    ::Sleep(1);
  }
}

Result<void> Directory::remove_file(const std::string& name) const {
  const std::string path = path_of(name);
  INTAKE_ASSIGN_OR_RETURN(const std::wstring entry, named(path, windows::wide_path(name)));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle file,
      named(path, windows::open_relative(as_handle(handle_), entry, DELETE, kShareAll,
                                         Disposition::OpenExisting, EntryKind::File)));
  return named(path, windows::delete_by_handle(file.get()));
}

}  // namespace platform
