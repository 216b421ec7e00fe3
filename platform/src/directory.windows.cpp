#include "platform/directory.hpp"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"
#include "tree_primitives.hpp"
#include "windows/handle.hpp"
#include "windows/relative_file.hpp"
#include "windows/system_symbol.hpp"
#include "windows/wide.hpp"

namespace platform {
namespace {

using windows::attributes_of;
using windows::Disposition;
using windows::EntryKind;
using windows::file_index;
using windows::UniqueHandle;

// Enough to list, enter, and make and rename entries in the directory.
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                         FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                         FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory the walk is in is held without delete sharing, so it cannot be
// renamed or replaced meanwhile.
constexpr ULONG kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE handle_of(const Directory& directory) { return as_handle(directory.native()); }
std::intptr_t as_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::unexpected<Error> last_error() { return std::unexpected(Error::last_os_error()); }

std::string narrow(std::wstring_view text) { return utf16_to_utf8_lossy(windows::as_utf16(text)); }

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

namespace tree {
namespace {

Result<UniqueHandle> open_entry(const Directory& parent, const std::string& name,
                                ACCESS_MASK access, ULONG share, EntryKind kind,
                                Disposition disposition = Disposition::OpenExisting) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring entry, windows::wide_path(name));
  return windows::open_relative(handle_of(parent), entry, access, share, disposition, kind);
}

// An entry whose open handle is not the entry its directory listed: a link
// that this system resolves even when asked not to (Wine opens the target of
// a host link, and deleting through that handle would delete the target).
Error leads_elsewhere() {
  return Error::with_message(ErrorKind::Unsupported,
                             "not removed: a link that cannot be removed without its target");
}

// Checks that the opened handle is the listed entry itself.
Result<DWORD> check_is_listed(HANDLE handle, const Entry& entry) {
  INTAKE_ASSIGN_OR_RETURN(const DWORD attributes, attributes_of(handle));
  const bool is_link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (entry.type == EntryType::Link && !is_link) return std::unexpected(leads_elsewhere());
  if (entry.listed_id != 0 && !is_link) {
    Result<std::int64_t> index = file_index(handle);
    if (index && *index != entry.listed_id) return std::unexpected(leads_elsewhere());
  }
  return attributes;
}

Result<Identity> identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  ULARGE_INTEGER index;
  index.HighPart = info.nFileIndexHigh;
  index.LowPart = info.nFileIndexLow;
  return Identity{info.dwVolumeSerialNumber, index.QuadPart};
}

EntryType type_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  return EntryType::File;
}

using NtQueryDirectoryFileFunction = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID,
                                                      PIO_STATUS_BLOCK, PVOID, ULONG, ULONG,
                                                      BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtStatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS);
// FileIdBothDirectoryInformation.
constexpr ULONG kIdBothDirectoryInformation = 37;
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);

// The entries of an open directory as its listing gives them; with a
// `name`, the listing's own record of that one name (which Wine gives as a
// link where opening it would give its target), or none.
Result<std::vector<Entry>> read_listing(HANDLE directory, const std::wstring* name) {
  static const auto query =
      windows::system_symbol<NtQueryDirectoryFileFunction>(L"ntdll.dll", "NtQueryDirectoryFile");
  static const auto to_error =
      windows::system_symbol<NtStatusToErrorFunction>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (query == nullptr || to_error == nullptr) {
    return std::unexpected(Error::from_kind(ErrorKind::Unsupported));
  }
  UNICODE_STRING mask{};
  if (name) {
    mask.Buffer = const_cast<wchar_t*>(name->c_str());
    mask.Length = static_cast<USHORT>(name->size() * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
  }
  std::vector<std::pair<std::wstring, Entry>> found;
  // LONGLONG elements keep the records suitably aligned.
  std::vector<LONGLONG> buffer(8 * 1024);
  bool restart = true;
  for (;;) {
    IO_STATUS_BLOCK status_block{};
    const NTSTATUS status =
        query(directory, nullptr, nullptr, nullptr, &status_block, buffer.data(),
              static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)), kIdBothDirectoryInformation,
              FALSE, name ? &mask : nullptr, restart ? TRUE : FALSE);
    restart = false;
    if (status == kNoMoreFiles || (name && status == kNoSuchFile)) break;
    if (status < 0) return std::unexpected(Error::os(static_cast<std::int32_t>(to_error(status))));
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring listed(info->FileName, info->FileNameLength / sizeof(wchar_t));
      // A name with wildcard characters may match others: only its own counts.
      if (listed != L"." && listed != L".." && (!name || listed == *name)) {
        const DWORD attributes = info->FileAttributes;
        Entry entry{narrow(listed), type_of(attributes), info->FileId.QuadPart,
                    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
        found.emplace_back(std::move(listed), std::move(entry));
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> entries;
  entries.reserve(found.size());
  for (auto& [listed, entry] : found) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace

Result<Directory> make_directory(const Directory& parent, const std::string& name) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle made,
                          open_entry(parent, name, kDirectoryAccess, kShareButDelete,
                                     EntryKind::Directory, Disposition::CreateNew));
  return Access::make(as_native(made.release()));
}

Result<void> write_new_file(const Directory& parent, const std::string& name,
                            std::string_view bytes, NewFile, Identity* made) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle file,
                          open_entry(parent, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                     EntryKind::File, Disposition::CreateNew));
  Result<void> written = windows::write_all(file.get(), bytes);
  // What this call created goes with its handle, whatever its name leads to.
  if (!written) {
    (void)windows::delete_by_handle(file.get());
    return written;
  }
  if (made) {
    INTAKE_ASSIGN_OR_RETURN(*made, identity_of_handle(file.get()));
  }
  return file.close();
}

// Checked and deleted through one handle: what is deleted is what was
// checked.
Result<bool> remove_file_if(const Directory& parent, const std::string& name,
                            const Identity& identity) {
  Result<UniqueHandle> opened =
      open_entry(parent, name, DELETE | FILE_READ_ATTRIBUTES, kShareButDelete, EntryKind::Any);
  if (!opened) {
    const std::int32_t code = opened.error().raw_os_error();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    return std::unexpected(std::move(opened).error());
  }
  INTAKE_ASSIGN_OR_RETURN(const DWORD attributes, attributes_of(opened->get()));
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  INTAKE_ASSIGN_OR_RETURN(const Identity found, identity_of_handle(opened->get()));
  if (found != identity) return false;
  INTAKE_TRY(windows::delete_by_handle(opened->get()));
  return true;
}

Result<void> rename(const Directory& from_parent, const std::string& from,
                    const Directory& to_parent, const std::string& to, bool replace) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring name, windows::wide_path(to));
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle entry,
                          open_entry(from_parent, from, DELETE, kShareAll, EntryKind::Any));
  // Wine refuses to replace a file that any handle holds, and a concurrent
  // writer's rename holds the file it just put in place for a moment (many
  // writers of one file take turns): a refusal is tried again for about a
  // second before it counts.
  constexpr int kAttempts = 1000;
  for (int attempt = 1;; ++attempt) {
    Result<void> renamed =
        windows::rename_by_handle(entry.get(), handle_of(to_parent), name, replace);
    if (renamed || !replace || attempt == kAttempts) return renamed;
    const std::int32_t code = renamed.error().raw_os_error();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return renamed;
    ::Sleep(1);
  }
}

Result<std::vector<Entry>> list(const Directory& directory) {
  return read_listing(handle_of(directory), nullptr);
}

Result<std::optional<Entry>> entry_at(const Directory& parent, const std::string& name) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring wide, windows::wide_path(name));
  INTAKE_ASSIGN_OR_RETURN(std::vector<Entry> found, read_listing(handle_of(parent), &wide));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

Result<Directory> enter(const Directory& parent, const Entry& entry, Purpose) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle opened, open_entry(parent, entry.name, kDirectoryAccess,
                                                          kShareButDelete, EntryKind::Any));
  INTAKE_ASSIGN_OR_RETURN(const DWORD attributes, check_is_listed(opened.get(), entry));
  // A link or junction is opened as itself, and not entered.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(Error::with_message(ErrorKind::NotADirectory, "not a directory"));
  }
  return Access::make(as_native(opened.release()));
}

// Only climbing to check where a copy goes uses this (the handle budget is
// unbounded here), and that starts from a folder a path named: its path is
// asked for again.
Result<Directory> open_parent(const Directory& directory) {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle_of(directory), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return last_error();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(static_cast<std::size_t>(length) + 1);
  }
  const std::size_t cut = path.find_last_of(L'\\');
  // A volume's root is its own parent.
  if (cut != std::wstring::npos && cut + 1 < path.size() && path[cut - 1] != L':' &&
      path[cut - 1] != L'?') {
    path.resize(cut);
  }
  UniqueHandle parent(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent.valid()) return last_error();
  return Access::make(as_native(parent.release()));
}

Result<Identity> identity_of(const Directory& directory) {
  return identity_of_handle(handle_of(directory));
}

Result<Mount> mount_of(const Directory&) { return Mount{}; }

Result<void> remove_entry(const Directory& parent, const Entry& entry) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle opened,
                          open_entry(parent, entry.name, DELETE | FILE_READ_ATTRIBUTES,
                                     kShareButDelete, EntryKind::Any));
  INTAKE_ASSIGN_OR_RETURN(const DWORD attributes, check_is_listed(opened.get(), entry));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::unexpected(Error::from_kind(ErrorKind::IsADirectory));
  }
  return windows::delete_by_handle(opened.get());
}

Result<void> remove_empty_directory(const Directory& parent, const std::string& name) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle opened,
                          open_entry(parent, name, DELETE, kShareButDelete, EntryKind::Directory));
  return windows::delete_by_handle(opened.get());
}

namespace {

// The symbolic-link form of the reparse data: the tag, two lengths, the
// offsets and lengths (in bytes) of two names in the path buffer, flags,
// then the path buffer.
constexpr std::size_t kNames = 8;
constexpr std::size_t kPathBuffer = 20;
constexpr ULONG kRelativeLink = 1;

}  // namespace

// The target text as its creator gave it (the print name; the substitute
// name when that is empty).
Result<std::optional<std::string>> read_link(const Directory& parent, const Entry& entry) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle link, open_entry(parent, entry.name, FILE_READ_ATTRIBUTES,
                                                        kShareAll, EntryKind::Any));
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &size, nullptr)) {
    if (::GetLastError() == ERROR_NOT_A_REPARSE_POINT) return std::nullopt;
    return last_error();
  }
  ULONG tag = 0;
  std::memcpy(&tag, data.data(), std::min<std::size_t>(size, sizeof tag));
  if (tag != IO_REPARSE_TAG_SYMLINK) return std::nullopt;
  auto field = [&data](std::size_t at) {
    USHORT value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return std::size_t{value};
  };
  auto name = [&](std::size_t which) -> std::optional<std::wstring> {
    const std::size_t offset = field(kNames + which * 4);
    const std::size_t length = field(kNames + which * 4 + 2);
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
  return narrow(print->empty() ? *substitute : *print);
}

// Made in place relative to the directory's handle: an entry of the link's
// kind, then its link data.
Result<void> make_link(const Directory& parent, const std::string& name, const std::string& target,
                       bool to_directory) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring text, windows::wide_path(target));
  INTAKE_ASSIGN_OR_RETURN(
      UniqueHandle link,
      open_entry(parent, name, GENERIC_WRITE | DELETE, 0,
                 to_directory ? EntryKind::Directory : EntryKind::File, Disposition::CreateNew));
  const bool relative = !(text.size() >= 2 && (text[1] == L':' || text.starts_with(L"\\\\")));
  const std::wstring substitute = relative ? text : L"\\??\\" + text;
  const std::size_t bytes = (substitute.size() + text.size()) * sizeof(wchar_t);
  std::vector<unsigned char> data(kPathBuffer + bytes);
  auto put = [&data](std::size_t at, auto value) {
    std::memcpy(data.data() + at, &value, sizeof value);
  };
  put(0, static_cast<ULONG>(IO_REPARSE_TAG_SYMLINK));
  put(4, static_cast<USHORT>(data.size() - 8));
  put(kNames, static_cast<USHORT>(0));
  put(kNames + 2, static_cast<USHORT>(substitute.size() * sizeof(wchar_t)));
  put(kNames + 4, static_cast<USHORT>(substitute.size() * sizeof(wchar_t)));
  put(kNames + 6, static_cast<USHORT>(text.size() * sizeof(wchar_t)));
  put(16, relative ? kRelativeLink : ULONG{0});
  std::memcpy(data.data() + kPathBuffer, substitute.data(), substitute.size() * sizeof(wchar_t));
  std::memcpy(data.data() + kPathBuffer + substitute.size() * sizeof(wchar_t), text.data(),
              text.size() * sizeof(wchar_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                         static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr)) {
    Error refused = Error::last_os_error();
    (void)windows::delete_by_handle(link.get());
    return std::unexpected(std::move(refused));
  }
  return link.close();
}

namespace {

std::unexpected<CopyFailure> source_failed(Error error) {
  return std::unexpected(CopyFailure{false, std::move(error)});
}
std::unexpected<CopyFailure> copy_failed(Error error) {
  return std::unexpected(CopyFailure{true, std::move(error)});
}

// The ranges of [0, size) that hold data: those the system allocated for a
// sparse file, all of it otherwise (or where the system does not tell).
std::vector<std::pair<LONGLONG, LONGLONG>> data_ranges(HANDLE source, DWORD attributes,
                                                       LONGLONG size) {
  std::vector<std::pair<LONGLONG, LONGLONG>> ranges;
  if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.Length.QuadPart = size;
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> found(64);
    for (;;) {
      DWORD returned = 0;
      const BOOL done = ::DeviceIoControl(
          source, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, found.data(),
          static_cast<DWORD>(found.size() * sizeof(found[0])), &returned, nullptr);
      if (!done && ::GetLastError() != ERROR_MORE_DATA) break;
      const std::size_t count = returned / sizeof(found[0]);
      for (std::size_t i = 0; i < count; ++i) {
        const LONGLONG start = found[i].FileOffset.QuadPart;
        ranges.emplace_back(start, std::min(size, start + found[i].Length.QuadPart));
      }
      if (done) return ranges;
      if (count == 0) break;
      const LONGLONG next = found[count - 1].FileOffset.QuadPart + found[count - 1].Length.QuadPart;
      query.Length.QuadPart = size - next;
      query.FileOffset.QuadPart = next;
    }
    ranges.clear();
  }
  ranges.emplace_back(0, size);
  return ranges;
}

// Copies [from, to) in pieces; gives the offset reached, short of `to` where
// the source ended sooner (it shrank meanwhile).
Result<LONGLONG, CopyFailure> copy_range(HANDLE source, HANDLE copy, LONGLONG from, LONGLONG to,
                                         std::vector<char>& buffer) {
  while (from < to) {
    const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(to - from, buffer.size()));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!::ReadFile(source, buffer.data(), want, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return from;
      return source_failed(Error::last_os_error());
    }
    if (got == 0) return from;
    OVERLAPPED put_at = at;
    DWORD put = 0;
    if (!::WriteFile(copy, buffer.data(), got, &put, &put_at)) {
      return copy_failed(Error::last_os_error());
    }
    if (put != got) return copy_failed(Error::from_kind(ErrorKind::WriteZero));
    from += got;
  }
  return from;
}

}  // namespace

Result<FileCopy, CopyFailure> copy_file(const Directory& from, const Entry& entry,
                                        const Directory& to) {
  Result<UniqueHandle> opened =
      open_entry(from, entry.name, GENERIC_READ | FILE_READ_ATTRIBUTES, kShareAll, EntryKind::File);
  if (!opened) {
    // Held by another process, or not ours to read.
    const std::int32_t code = opened.error().raw_os_error();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
        code == ERROR_LOCK_VIOLATION) {
      return FileCopy::Unreadable;
    }
    return source_failed(std::move(opened).error());
  }
  const UniqueHandle source = std::move(*opened);
  Result<DWORD> attributes = check_is_listed(source.get(), entry);
  if (!attributes) return source_failed(std::move(attributes).error());
  if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return source_failed(Error::custom(ErrorKind::InvalidInput, "changed while copied"));
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(source.get(), &size)) return source_failed(Error::last_os_error());
  Result<UniqueHandle> made = open_entry(to, entry.name, GENERIC_WRITE | DELETE, 0, EntryKind::File,
                                         Disposition::CreateNew);
  if (!made) return copy_failed(std::move(made).error());
  UniqueHandle copy = std::move(*made);
  auto fail = [&copy](std::unexpected<CopyFailure> failure) {
    (void)windows::delete_by_handle(copy.get());
    return failure;
  };
  if (*attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    DWORD returned = 0;
    // Without it the copy is written whole, which is still a copy.
    (void)::DeviceIoControl(copy.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                            nullptr);
  }
  std::vector<char> buffer(64 * 1024);
  LONGLONG end = size.QuadPart;
  for (const auto& [start, stop] : data_ranges(source.get(), *attributes, size.QuadPart)) {
    auto reached = copy_range(source.get(), copy.get(), start, stop, buffer);
    if (!reached) return fail(std::unexpected(std::move(reached).error()));
    if (*reached < stop) {
      end = *reached;
      break;
    }
  }
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = end;
  if (!::SetFileInformationByHandle(copy.get(), FileEndOfFileInfo, &eof, sizeof eof)) {
    return fail(copy_failed(Error::last_os_error()));
  }
  if (Result<void> closed = copy.close(); !closed) return copy_failed(std::move(closed).error());
  return FileCopy::Copied;
}

std::size_t open_level_budget() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace tree
}  // namespace platform
