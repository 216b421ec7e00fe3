#include "platform/filesystem.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ordinal_compare.hpp"
#include "platform/utf8.hpp"
#include "temporary_name.hpp"
#include "windows/handle.hpp"
#include "windows/system_symbol.hpp"
#include "windows/wide.hpp"

namespace platform {

namespace {

using windows::UniqueHandle;

Result<std::wstring> wide(const std::string& text) {
  std::optional<std::u16string> converted = utf8_to_utf16(text);
  if (!converted) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidInput, "path is not valid UTF-8"));
  }
  return std::wstring(converted->begin(), converted->end());
}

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

void keep_first(Result<void>& first, Result<void> next) {
  if (first.has_value() && !next.has_value()) first = std::move(next);
}

// The SDK names this class only for Windows 10 RS1 and later targets; the
// value is fixed, and older systems refuse it at run time.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks an open entry for deletion. POSIX semantics take the name away at
// once; systems without them (older Windows, Wine) remove the entry when the
// last handle closes, which the walk does right after.
Result<void> delete_by_handle(HANDLE handle) {
  FILE_DISPOSITION_INFO_EX extended{FILE_DISPOSITION_FLAG_DELETE |
                                    FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &extended, sizeof extended)) {
    return {};
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return {};
  // Without the extended form a read-only entry refuses deletion until its
  // attribute is cleared.
  Error refused = Error::last_os_error();
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return std::unexpected(refused);
  }
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the entry's times as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(refused);
  }
  return last_error_unless(
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain));
}

// The extended-length form of a full path: no MAX_PATH limit, and names that
// end in blanks or dots (which a tool can make) are taken as they are.
std::wstring extended_length(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

struct DirectoryEntry {
  std::wstring name;
  DWORD attributes;
  LONGLONG file_id;
};

// The entries of an open directory, read through its handle.
Result<std::vector<DirectoryEntry>> list_directory(HANDLE directory) {
  std::vector<DirectoryEntry> entries;
  // LONGLONG elements keep the records suitably aligned.
  std::vector<LONGLONG> buffer(8 * 1024);
  const DWORD buffer_bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(directory, request, buffer.data(), buffer_bytes)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return entries;
      return std::unexpected(Error::last_os_error());
    }
    request = FileIdBothDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        entries.push_back({std::move(name), info->FileAttributes, info->FileId.QuadPart});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

Result<std::wstring> final_path(HANDLE handle) {
  return read_sized_text([handle](DWORD size, wchar_t* buffer) {
    return ::GetFinalPathNameByHandleW(handle, buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

bool equal_case_blind(std::wstring_view a, std::wstring_view b) {
  return compare_ordinal_case_blind(windows::as_utf16(a), windows::as_utf16(b)) == 0;
}

// `expected` is built from listed names. Wine gives the final path of a name
// that ends in dots or blanks without them.
bool same_path(const std::wstring& final, const std::wstring& expected) {
  std::wstring_view trimmed = expected;
  while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) {
    trimmed.remove_suffix(1);
  }
  return equal_case_blind(final, expected) || equal_case_blind(final, trimmed);
}

// An entry whose open handle is not the entry itself: a link that this system
// resolves even when asked not to (Wine opens the target of a host link, and
// deleting through that handle or by name would delete the target).
Error leads_elsewhere() {
  return Error::with_message(ErrorKind::Unsupported,
                             "not removed: a link that cannot be removed without its target");
}

Result<void> remove_entry(const std::wstring& path, const std::wstring& expected_final,
                          DWORD listed_attributes, std::optional<LONGLONG> listed_id);

// The directory's handle is held without delete sharing while the walk is
// inside it, so it cannot be renamed or replaced, and every child is checked
// to be the entry below it before anything is deleted.
Result<void> remove_contents(const std::wstring& path, const std::wstring& final,
                             HANDLE directory) {
  INTAKE_ASSIGN_OR_RETURN(auto entries, list_directory(directory));
  Result<void> outcome;
  for (const DirectoryEntry& entry : entries) {
    keep_first(outcome, remove_entry(path + L"\\" + entry.name, final + L"\\" + entry.name,
                                     entry.attributes, entry.file_id));
  }
  return outcome;
}

// Whether the open handle is the file its directory listed with `file_id`;
// false when the handle's file index cannot be read.
bool has_file_id(HANDLE handle, LONGLONG file_id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  ULARGE_INTEGER index;
  index.HighPart = info.nFileIndexHigh;
  index.LowPart = info.nFileIndexLow;
  return static_cast<LONGLONG>(index.QuadPart) == file_id;
}

// `expected_final` is the entry's full normalised path: its parent's, as the
// parent's handle gives it, plus the entry's name.
Result<void> remove_entry(const std::wstring& path, const std::wstring& expected_final,
                          DWORD listed_attributes, std::optional<LONGLONG> listed_id) {
  UniqueHandle entry(::CreateFileW(
      path.c_str(),
      DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) return std::unexpected(Error::last_os_error());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(Error::last_os_error());
  }
  // The link or junction itself: deleting it leaves its target alone.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return delete_by_handle(entry.get());
  if (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(leads_elsewhere());
  Result<std::wstring> final = final_path(entry.get());
  if (final.has_value()) {
    if (!same_path(final.value(), expected_final)) return std::unexpected(leads_elsewhere());
  } else if (final.error().raw_os_error() == ERROR_MORE_DATA && listed_id) {
    // Wine cannot give a final path longer than MAX_PATH; the entry is then
    // known by the file identity its directory listed.
    if (!has_file_id(entry.get(), *listed_id)) return std::unexpected(leads_elsewhere());
    final = expected_final;
  } else {
    return std::unexpected(std::move(final).error());
  }
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return delete_by_handle(entry.get());
  Result<void> outcome = remove_contents(path, final.value(), entry.get());
  keep_first(outcome, delete_by_handle(entry.get()));
  return outcome;
}

// The extended-length form of the path, made absolute.
Result<std::wstring> full_extended_path(const std::wstring& name) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring full,
                          read_sized_text([&name](DWORD size, wchar_t* buffer) {
                            return ::GetFullPathNameW(name.c_str(), size, buffer, nullptr);
                          }));
  return extended_length(full);
}

// The target text of a symbolic link, as its creator gave it (the print
// name; the substitute name when that is empty). None for any other reparse
// point, and for links whose data this system does not give (Wine opens the
// target of a host link even when asked for the link itself).
Result<std::optional<std::wstring>> symbolic_link_target(const std::wstring& path) {
  UniqueHandle link(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link.valid()) return std::unexpected(Error::last_os_error());
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &size, nullptr)) {
    if (::GetLastError() == ERROR_NOT_A_REPARSE_POINT) return std::nullopt;
    return std::unexpected(Error::last_os_error());
  }
  // The symbolic-link form of the reparse data: the tag, two lengths, the
  // offsets and lengths (in bytes) of two names in the path buffer, flags,
  // then the path buffer.
  constexpr std::size_t kNames = 8;
  constexpr std::size_t kPathBuffer = 20;
  ULONG tag = 0;
  std::memcpy(&tag, data.data(), std::min<std::size_t>(size, sizeof tag));
  if (tag != IO_REPARSE_TAG_SYMLINK) return std::nullopt;
  auto field = [&data](std::size_t at) {
    USHORT value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return std::size_t{value};
  };
  auto name = [&](std::size_t entry) -> std::optional<std::wstring> {
    const std::size_t offset = field(kNames + entry * 4);
    const std::size_t length = field(kNames + entry * 4 + 2);
    if (kPathBuffer + offset + length > size) return std::nullopt;
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data() + kPathBuffer + offset, text.size() * sizeof(wchar_t));
    return text;
  };
  std::optional<std::wstring> print;
  std::optional<std::wstring> substitute;
  if (size >= kPathBuffer) {
    print = name(1);
    substitute = name(0);
  }
  if (!print || !substitute) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidData, "malformed link data"));
  }
  return print->empty() ? substitute : print;
}

Result<void> create_symbolic_link(const std::wstring& link, const std::wstring& target,
                                  bool directory) {
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return {};
  }
  // Systems from before developer mode refuse the flag they do not know.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return std::unexpected(Error::last_os_error());
  return last_error_unless(::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind));
}

// One side of a copy: the extended-length path the system is given, and the
// path as the caller wrote it, which names entries in errors.
struct Place {
  std::wstring path;
  std::string shown;

  Place below(const std::wstring& name) const {
    return {path + L"\\" + name, join_path(shown, narrow(name))};
  }
};

std::unexpected<Error> failed(const Place& place, Error error) {
  return std::unexpected(Error::with_path(place.shown, std::move(error)));
}

Result<void> copy_contents(const Place& from, const Place& to, const std::string& relative,
                           TreeCopy& copy);

// A reparse point is never entered or copied through: a symbolic link is made
// again from its target text, anything else is left out.
Result<void> copy_entry(const Place& from, const Place& to, const std::string& relative,
                        DWORD attributes, TreeCopy& copy) {
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    Result<std::optional<std::wstring>> target = symbolic_link_target(from.path);
    if (!target) return failed(from, std::move(target).error());
    if (!target->has_value()) {
      copy.skipped.push_back(relative);
      return {};
    }
    if (Result<void> made = create_symbolic_link(to.path, **target, directory); !made) {
      return failed(to, std::move(made).error());
    }
    return {};
  }
  if (directory) {
    if (!::CreateDirectoryW(to.path.c_str(), nullptr)) return failed(to, Error::last_os_error());
    return copy_contents(from, to, relative, copy);
  }
  // CopyFileW follows links: only entries listed without the reparse-point
  // attribute come here.
  if (!::CopyFileW(from.path.c_str(), to.path.c_str(), TRUE)) {
    return failed(from, Error::last_os_error());
  }
  return {};
}

// Entries are met in the order of their names' code units.
Result<void> copy_contents(const Place& from, const Place& to, const std::string& relative,
                           TreeCopy& copy) {
  // Opened without following a link that took the listed name since, and
  // held without delete sharing, so the directory stays where it is.
  UniqueHandle directory(::CreateFileW(
      from.path.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!directory.valid()) return failed(from, Error::last_os_error());
  Result<std::vector<DirectoryEntry>> entries = list_directory(directory.get());
  if (!entries) return failed(from, std::move(entries).error());
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const DirectoryEntry& entry : *entries) {
    const std::string name = narrow(entry.name);
    INTAKE_TRY(copy_entry(from.below(entry.name), to.below(entry.name),
                          relative.empty() ? name : join_path(relative, name), entry.attributes,
                          copy));
  }
  return {};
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

namespace {

// A new file beside `path`, under a fresh name, and that name. CREATE_NEW
// fails on any entry at the name, a link included; without security
// attributes the handle is not inherited.
Result<std::pair<UniqueHandle, std::wstring>> create_temporary_beside(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    INTAKE_ASSIGN_OR_RETURN(std::wstring name, wide(temporary_name_beside(path)));
    UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return std::pair{std::move(file), std::move(name)};
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt == kTemporaryNameAttempts) {
      return std::unexpected(Error::os(static_cast<std::int32_t>(error)));
    }
  }
}

// Renames `from` over `to`. Wine refuses to replace a file that any handle
// holds, and a concurrent writer's rename holds the file it just put in place
// for a moment: a refusal is tried again a few times before it counts.
Result<void> replace_by_rename(const std::wstring& from, const std::wstring& to) {
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kAttempts) {
      return std::unexpected(Error::os(static_cast<std::int32_t>(error)));
    }
    ::Sleep(1);
  }
}

}  // namespace

Result<void> write_file_whole(const std::string& path, std::string_view bytes) {
  INTAKE_ASSIGN_OR_RETURN(auto to, wide(path));
  // NUL, CON and \\.\pipe\... have their full form in the device namespace:
  // a device or a pipe is written in place. Other paths are not opened to
  // find out, since Wine refuses to rename over a file that any handle holds.
  INTAKE_ASSIGN_OR_RETURN(const std::wstring full,
                          read_sized_text([&to](DWORD size, wchar_t* buffer) {
                            return ::GetFullPathNameW(to.c_str(), size, buffer, nullptr);
                          }));
  if (full.starts_with(L"\\\\.\\")) {
    UniqueHandle file(::CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(Error::last_os_error());
    // A file on a volume named through the device namespace (\\.\C:\...)
    // is replaced whole like any other.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      INTAKE_TRY(windows::write_all(file.get(), bytes));
      return file.close();
    }
  }
  INTAKE_ASSIGN_OR_RETURN(auto temporary, create_temporary_beside(path));
  auto& [file, from] = temporary;
  Result<void> written = windows::write_all(file.get(), bytes);
  if (written) written = file.close();
  if (written) written = replace_by_rename(from, to);
  if (!written) (void)::DeleteFileW(from.c_str());
  return written;
}

Result<bool> create_new_file(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
      return false;
    }
    return std::unexpected(Error::last_os_error());
  }
  INTAKE_TRY(file.close());
  return true;
}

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
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(Error::last_os_error());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Directory;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileType::Other;
  return FileType::Regular;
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

Result<void> remove_tree(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  INTAKE_ASSIGN_OR_RETURN(const std::wstring full,
                          read_sized_text([&name](DWORD size, wchar_t* buffer) {
                            return ::GetFullPathNameW(name.c_str(), size, buffer, nullptr);
                          }));
  const std::wstring target = extended_length(full);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(Error::last_os_error());
  std::size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::unexpected(Error::from_kind(ErrorKind::InvalidInput));
  // The parent is followed wherever it leads; only what is below it goes.
  UniqueHandle parent(::CreateFileW(full.substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent.valid()) return std::unexpected(Error::last_os_error());
  INTAKE_ASSIGN_OR_RETURN(auto parent_final, final_path(parent.get()));
  std::wstring expected = parent_final;
  if (expected.back() != L'\\') expected += L'\\';
  return remove_entry(target, expected + full.substr(cut + 1), attributes, std::nullopt);
}

Result<TreeCopy> copy_tree(const std::string& from, const std::string& to) {
  INTAKE_ASSIGN_OR_RETURN(auto from_name, wide(from));
  INTAKE_ASSIGN_OR_RETURN(auto to_name, wide(to));
  INTAKE_ASSIGN_OR_RETURN(auto from_path, full_extended_path(from_name));
  INTAKE_ASSIGN_OR_RETURN(auto to_path, full_extended_path(to_name));
  const Place source{std::move(from_path), from};
  const Place copied{std::move(to_path), to};
  const DWORD attributes = ::GetFileAttributesW(source.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed(source, Error::last_os_error());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return failed(source, Error::custom(ErrorKind::InvalidInput, "a link, not a directory"));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return failed(source, Error::os(ERROR_DIRECTORY));
  if (!::CreateDirectoryW(copied.path.c_str(), nullptr)) {
    return failed(copied, Error::last_os_error());
  }
  TreeCopy copy;
  INTAKE_TRY(copy_contents(source, copied, "", copy));
  return copy;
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
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return std::unexpected(Error::last_os_error());
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Directory;
  return FileType::Regular;
}

namespace {

Result<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path) {
  INTAKE_ASSIGN_OR_RETURN(auto name, wide(path));
  UniqueHandle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(Error::last_os_error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(Error::last_os_error());
  }
  return info;
}

}  // namespace

Result<bool> same_file(const std::string& a, const std::string& b) {
  INTAKE_ASSIGN_OR_RETURN(const BY_HANDLE_FILE_INFORMATION first, identity_of(a));
  INTAKE_ASSIGN_OR_RETURN(const BY_HANDLE_FILE_INFORMATION second, identity_of(b));
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

Result<void> rename_without_replacing(const std::string& from, const std::string& to) {
  INTAKE_ASSIGN_OR_RETURN(auto source, wide(from));
  INTAKE_ASSIGN_OR_RETURN(auto target, wide(to));
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
  return last_error_unless(::MoveFileExW(source.c_str(), target.c_str(), 0));
}

}  // namespace platform
