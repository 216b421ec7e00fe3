#include "platform/filesystem.hpp"

#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "filesystem_backend.hpp"
#include "ordinal_compare.hpp"
#include "platform/utf8.hpp"
#include "windows/handle.hpp"
#include "windows/relative_file.hpp"
#include "windows/system_symbol.hpp"
#include "windows/wide.hpp"

namespace platform {

namespace {

using windows::UniqueHandle;

Result<std::wstring> wide(const std::string& text) { return windows::wide_path(text); }

std::string narrow(std::wstring_view text) { return utf16_to_utf8_lossy(windows::as_utf16(text)); }

bool is_absolute(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 on (and not in older Wine).
GetTempPathFunction find_get_temp_path() {
  auto found = windows::system_symbol<GetTempPathFunction>(L"kernel32.dll", "GetTempPath2W");
  return found ? found : &::GetTempPathW;
}

// Calls a "fill this buffer, tell me the size" service until the answer fits.
template <class Fill>
Result<std::wstring> read_sized_text(Fill fill) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    DWORD length = fill(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::unexpected(Error::last_os_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
}

Result<void> last_error_unless(BOOL done) {
  if (!done) return std::unexpected(Error::last_os_error());
  return {};
}

Result<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(Error::last_os_error());
  ULARGE_INTEGER index;
  index.HighPart = info.nFileIndexHigh;
  index.LowPart = info.nFileIndexLow;
  return FileIdentity{info.dwVolumeSerialNumber, index.QuadPart};
}

}  // namespace

Result<std::string> temp_directory() {
  static const GetTempPathFunction get_temp_path = find_get_temp_path();
  INTAKE_ASSIGN_OR_RETURN(std::wstring path, read_sized_text([](DWORD size, wchar_t* buffer) {
                            return get_temp_path(size, buffer);
                          }));
  if (!is_absolute(path)) {
    INTAKE_ASSIGN_OR_RETURN(path, read_sized_text([&path](DWORD size, wchar_t* buffer) {
                              return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
                            }));
  }
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return narrow(path);
}

Result<void> create_directory(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  return last_error_unless(::CreateDirectoryW(name.c_str(), nullptr));
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  INTAKE_TRY(windows::write_all(file.get(), bytes));
  return file.close();
}

namespace filesystem_backend {

// NUL, CON and \\.\pipe\... have their full form in the device namespace.
// Other paths are not opened to find out, since Wine refuses to rename over a
// file that any handle holds.
Result<bool> write_in_place_when_device(const std::string& path, std::string_view bytes) {
  INTAKE_ASSIGN_OR_RETURN(auto to, wide(path));
  INTAKE_ASSIGN_OR_RETURN(const std::wstring full,
                          read_sized_text([&to](DWORD size, wchar_t* buffer) {
                            return ::GetFullPathNameW(to.c_str(), size, buffer, nullptr);
                          }));
  if (!full.starts_with(L"\\\\.\\")) return false;
  UniqueHandle file(::CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  // A file on a volume named through the device namespace (\\.\C:\...)
  // is replaced whole like any other.
  if (::GetFileType(file.get()) == FILE_TYPE_DISK) return false;
  INTAKE_TRY(windows::write_all(file.get(), bytes));
  INTAKE_TRY(file.close());
  return true;
}

}  // namespace filesystem_backend

Result<void> touch_file(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  // OPEN_ALWAYS creates a missing file and never empties an existing one; a
  // link is opened as itself.
  UniqueHandle file(::CreateFileW(
      name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return last_error_unless(::SetFileTime(file.get(), nullptr, nullptr, &now));
}

Result<std::FILE*> open_for_writing(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  // The wide open keeps non-ASCII names intact; the narrow one would go
  // through the ANSI code page. "N" keeps the handle from every child.
  std::FILE* file = ::_wfopen(name.c_str(), L"wbN");
  if (file == nullptr) return std::unexpected(last_runtime_error());
  return file;
}

Error last_runtime_error() {
  if (_doserrno != 0) return Error::os(static_cast<std::int32_t>(_doserrno));
  // A failure the runtime found itself, without a system call.
  return Error::with_message(ErrorKind::Uncategorized, std::strerror(errno));
}

Result<FileType> file_type(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows links to their target.
  UniqueHandle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  // The attributes alone: GetFileInformationByHandle also reads the volume's
  // serial number, which under Wine is a request to its mount manager that
  // costs milliseconds, and the suite asks this before a tool's first launch.
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info)) {
    return std::unexpected(Error::last_os_error());
  }
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Directory;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileType::Other;
  return FileType::Regular;
}

// Under Wine every folder grants the Unix user's access and no other user
// exists to be granted any: there is nothing to read.
namespace {

// Everyone, Authenticated Users and Users: the groups that take in every
// user of the machine.
bool takes_in_every_user(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE group :
       {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid}) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    if (::CreateWellKnownSid(group, nullptr, known, &size) && ::EqualSid(sid, known)) return true;
  }
  return false;
}

}  // namespace

// The Windows form of a folder any user may write without the sticky bit:
// one whose access list lets a group of every user delete or rename any
// entry, whatever the entry's own list says (FILE_DELETE_CHILD). A deny
// entry for such a group ahead of the grant takes it back; entries that only
// pass on to what is made inside do not count. No list at all lets everyone
// do everything.
Result<bool> open_to_every_user(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring wide, windows::wide_path(path));
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return std::unexpected(Error::os(static_cast<std::int32_t>(code)));
  const auto free_descriptor = [](PSECURITY_DESCRIPTOR held) { ::LocalFree(held); };
  const std::unique_ptr<void, decltype(free_descriptor)> held(descriptor, free_descriptor);
  if (list == nullptr) return true;
  constexpr ACCESS_MASK kAnyEntry = FILE_DELETE_CHILD | GENERIC_ALL;
  ACCESS_MASK denied = 0;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(list, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* denial = static_cast<ACCESS_DENIED_ACE*>(entry);
      if (takes_in_every_user(&denial->SidStart)) denied |= denial->Mask;
    } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* grant = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if (takes_in_every_user(&grant->SidStart) && (grant->Mask & kAnyEntry) != 0 &&
          (denied & kAnyEntry) == 0) {
        return true;
      }
    }
  }
  return false;
}

Result<std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(Error::last_os_error());
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> make_executable(const std::string&) { return {}; }

Result<std::string> absolute_path(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  INTAKE_ASSIGN_OR_RETURN(const std::wstring full,
                          read_sized_text([&name](DWORD size, wchar_t* buffer) {
                            return ::GetFullPathNameW(name.c_str(), size, buffer, nullptr);
                          }));
  return narrow(full);
}

namespace {

// The identity of what stands at the path, after following links.
Result<FileIdentity> identity_at(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  UniqueHandle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  return identity_of(file.get());
}

}  // namespace

Result<std::optional<FileType>> entry_type_in(const std::string& path, const std::string& name) {
  INTAKE_ASSIGN_OR_RETURN(auto folder, wide(path));
  INTAKE_ASSIGN_OR_RETURN(auto entry, wide(name));
  UniqueHandle directory(::CreateFileW(
      folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!directory.valid()) return std::unexpected(Error::last_os_error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(directory.get(), &info)) {
    return std::unexpected(Error::last_os_error());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(Error::os(ERROR_DIRECTORY));
  }
  // The directory's path now, wherever a rename has taken it since it was
  // opened.
  INTAKE_ASSIGN_OR_RETURN(
      const std::wstring now, read_sized_text([&directory](DWORD size, wchar_t* buffer) {
        return ::GetFinalPathNameByHandleW(directory.get(), buffer, size, FILE_NAME_NORMALIZED);
      }));
  const DWORD attributes = ::GetFileAttributesW((now + L"\\" + entry).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return std::unexpected(Error::last_os_error());
    // An entry gone from a directory that has since left the path (moved
    // aside and being emptied by another process) says nothing of what
    // stands at the path now.
    INTAKE_ASSIGN_OR_RETURN(const FileIdentity opened, identity_of(directory.get()));
    const Result<FileIdentity> there = identity_at(path);
    if (!there || !(*there == opened)) return std::unexpected(Error::os(ERROR_FILE_NOT_FOUND));
    return std::nullopt;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Directory;
  return FileType::Regular;
}

Result<bool> same_file(const std::string& a, const std::string& b) {
  INTAKE_ASSIGN_OR_RETURN(const FileIdentity first, identity_at(a));
  INTAKE_ASSIGN_OR_RETURN(const FileIdentity second, identity_at(b));
  return first == second;
}

Result<void> rename_without_replacing(const std::string& from, const std::string& to) {
  INTAKE_ASSIGN_OR_RETURN(auto source, wide(from));
  INTAKE_ASSIGN_OR_RETURN(auto target, wide(to));
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
  return last_error_unless(::MoveFileExW(source.c_str(), target.c_str(), 0));
}

}  // namespace platform
