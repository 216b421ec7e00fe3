#include "platform/filesystem.hpp"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

void keep_first(Result<void>& first, Result<void> next) {
  if (first.has_value() && !next.has_value()) first = std::move(next);
}

using windows::delete_by_handle;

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

// A path kept as a walk goes down and up, so that no level holds a path of
// its own and going one level down costs only the name.
template <class String>
class PathTrail {
 public:
  using Char = typename String::value_type;
  explicit PathTrail(String root) : text_(std::move(root)) {}
  void enter(const String& name, Char separator) {
    lengths_.push_back(text_.size());
    if (!text_.empty() && text_.back() != separator) text_ += separator;
    text_ += name;
  }
  void leave() {
    text_.resize(lengths_.back());
    lengths_.pop_back();
  }
  const String& text() const { return text_; }

 private:
  String text_;
  std::vector<std::size_t> lengths_;
};

// What a file is, whatever its name: its volume and its file index.
struct FileIdentity {
  DWORD volume = 0;
  ULONGLONG index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

Result<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(Error::last_os_error());
  ULARGE_INTEGER index;
  index.HighPart = info.nFileIndexHigh;
  index.LowPart = info.nFileIndexLow;
  return FileIdentity{info.dwVolumeSerialNumber, index.QuadPart};
}

// Whether the open handle is the file its directory listed with `file_id`;
// false when the handle's file index cannot be read.
bool has_file_id(HANDLE handle, LONGLONG file_id) {
  Result<FileIdentity> identity = identity_of(handle);
  return identity.has_value() && static_cast<LONGLONG>(identity->index) == file_id;
}

// Opens the entry `name` of the open directory relative to its handle; links
// are opened as links.
Result<UniqueHandle> open_below(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                                ULONG share) {
  return windows::open_relative(directory, name, access, share, windows::Disposition::OpenExisting,
                                windows::EntryKind::Any);
}

// Held without delete sharing while the walk is inside a directory, so it
// cannot be renamed or replaced.
constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ULONG kRemovalShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The directory to empty, and its final path when the system gives it, which
// its entries' expected paths then start from.
struct Taken {
  UniqueHandle directory;
  std::optional<std::wstring> final;
};

// Deletes an opened entry unless it is a directory, which is returned to be
// emptied first. Every entry is checked to be the one listed below its
// directory before anything is deleted. `expected_final` is the entry's full
// normalised path: its parent's, as the parent's handle gives it, plus the
// entry's name.

Result<std::optional<Taken>> take_entry(UniqueHandle entry, const std::wstring& expected_final,
                                        DWORD listed_attributes,
                                        std::optional<LONGLONG> listed_id) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(Error::last_os_error());
  }
  // The link or junction itself: deleting it leaves its target alone.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    INTAKE_TRY(delete_by_handle(entry.get()));
    return std::nullopt;
  }
  if (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(leads_elsewhere());
  Result<std::wstring> final = final_path(entry.get());
  std::optional<std::wstring> known;
  if (final.has_value()) {
    if (!same_path(final.value(), expected_final)) return std::unexpected(leads_elsewhere());
    known = std::move(final).value();
  } else if (final.error().raw_os_error() == ERROR_MORE_DATA && listed_id) {
    // Wine cannot give a final path longer than MAX_PATH; the entry is then
    // known by the file identity its directory listed.
    if (!has_file_id(entry.get(), *listed_id)) return std::unexpected(leads_elsewhere());
  } else {
    return std::unexpected(std::move(final).error());
  }
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    INTAKE_TRY(delete_by_handle(entry.get()));
    return std::nullopt;
  }
  return Taken{std::move(entry), std::move(known)};
}

// A directory still to be emptied: its name in the root, and what the listing
// it was met in said of it.
struct Pending {
  std::wstring name;
  DWORD attributes;
  LONGLONG file_id;
};

// Moves the open directory into the root, whose final path is `root`, under
// a name not taken there.
Result<std::wstring> move_to_root(HANDLE directory, const std::wstring& root,
                                  std::uint64_t& moved) {
  // The rename takes a system path: the extended-length prefix in its form.
  const std::wstring system_root = root.starts_with(L"\\\\?\\") ? L"\\??\\" + root.substr(4) : root;
  for (;;) {
    const std::wstring name = L".removing-" + std::to_wstring(++moved);
    const std::wstring target = system_root + L"\\" + name;
    const DWORD target_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = target_bytes;
    std::memcpy(rename->FileName, target.data(), target_bytes);
    if (::SetFileInformationByHandle(directory, FileRenameInfo, rename,
                                     static_cast<DWORD>(buffer.size()))) {
      return name;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
      return std::unexpected(Error::os(static_cast<std::int32_t>(code)));
    }
  }
}

// Empties the root and deletes it. The walk holds what is left to do in a
// list, not on the call stack: a tool may leave a tree of any depth. Every
// directory met below a child of the root is first moved into the root, so
// no path the walk uses is deeper than two names: the system resolves each
// one at the same cost, however deep the tree was (Wine's cost of an open or
// a query grows with the depth). Each handle is closed as soon as its entry
// is done, as Wine deletes an entry only then.
Result<void> remove_directory(Taken root, const std::wstring& root_final) {
  const std::wstring base = root.final ? *root.final : root_final;
  const UniqueHandle directory = std::move(root.directory);
  std::vector<Pending> pending;
  std::uint64_t moved = 0;
  Result<void> outcome;
  // Files and links go at once; directories wait in `pending`, moved into the
  // root first unless they are in it already.
  auto empty = [&](HANDLE emptied, const std::wstring& final, bool is_root) {
    Result<std::vector<DirectoryEntry>> entries = list_directory(emptied);
    if (!entries) {
      keep_first(outcome, std::unexpected(std::move(entries).error()));
      return;
    }
    for (const DirectoryEntry& entry : *entries) {
      Result<UniqueHandle> opened = open_below(emptied, entry.name, kRemovalAccess, kRemovalShare);
      Result<std::optional<Taken>> taken =
          opened ? take_entry(std::move(*opened), final + L"\\" + entry.name, entry.attributes,
                              entry.file_id)
                 : std::unexpected(std::move(opened).error());
      if (!taken) {
        keep_first(outcome, std::unexpected(std::move(taken).error()));
        continue;
      }
      if (!*taken) continue;
      if (is_root) {
        pending.push_back({entry.name, entry.attributes, entry.file_id});
        continue;
      }
      Result<std::wstring> name = move_to_root((*taken)->directory.get(), base, moved);
      if (!name) {
        keep_first(outcome, std::unexpected(std::move(name).error()));
        continue;
      }
      pending.push_back({std::move(*name), entry.attributes, entry.file_id});
    }
  };
  empty(directory.get(), base, true);
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    const std::wstring expected = base + L"\\" + next.name;
    Result<UniqueHandle> opened =
        open_below(directory.get(), next.name, kRemovalAccess, kRemovalShare);
    Result<std::optional<Taken>> taken =
        opened ? take_entry(std::move(*opened), expected, next.attributes, next.file_id)
               : std::unexpected(std::move(opened).error());
    if (!taken) {
      keep_first(outcome, std::unexpected(std::move(taken).error()));
      continue;
    }
    if (!*taken) continue;
    UniqueHandle emptied = std::move((*taken)->directory);
    empty(emptied.get(), (*taken)->final ? *(*taken)->final : expected, false);
    keep_first(outcome, delete_by_handle(emptied.get()));
  }
  keep_first(outcome, delete_by_handle(directory.get()));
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

// The sides of a copy as it goes down and up: the extended-length paths the
// system is given, the paths as the caller wrote them, which name entries in
// errors, and the path relative to the source, which lists what was left out.
struct CopyTrail {
  PathTrail<std::wstring> from;
  PathTrail<std::wstring> to;
  PathTrail<std::string> shown_from;
  PathTrail<std::string> shown_to;
  PathTrail<std::string> relative;

  void enter(const std::wstring& name) {
    const std::string text = narrow(name);
    from.enter(name, L'\\');
    to.enter(name, L'\\');
    shown_from.enter(text, kPathSeparator);
    shown_to.enter(text, kPathSeparator);
    relative.enter(text, kPathSeparator);
  }
  void leave() {
    from.leave();
    to.leave();
    shown_from.leave();
    shown_to.leave();
    relative.leave();
  }
};

std::unexpected<Error> failed(const PathTrail<std::string>& shown, Error error) {
  return std::unexpected(Error::with_path(shown.text(), std::move(error)));
}

// Opens a directory of the source to list it: without following a link that
// took the listed name since, and held without delete sharing, so the
// directory stays where it is. Entries are met in the order of their names'
// code units.
Result<std::vector<DirectoryEntry>> list_source(const std::wstring& path,
                                                const FileIdentity& destination) {
  UniqueHandle directory(
      ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!directory.valid()) return std::unexpected(Error::last_os_error());
  INTAKE_ASSIGN_OR_RETURN(const FileIdentity identity, identity_of(directory.get()));
  // Known by identity, so no path to it, links included, leads the copy into
  // its own output.
  if (identity == destination) {
    return std::unexpected(
        Error::custom(ErrorKind::InvalidInput, "the copy's destination is inside its source"));
  }
  INTAKE_ASSIGN_OR_RETURN(auto entries, list_directory(directory.get()));
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// Copies one listed entry, whose paths the trail holds; true for a directory,
// which is created for its entries to be copied next. A reparse point is
// never entered or copied through: a symbolic link is made again from its
// target text, anything else is left out.
Result<bool> copy_entry(const CopyTrail& trail, DWORD attributes, TreeCopy& copy) {
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    Result<std::optional<std::wstring>> target = symbolic_link_target(trail.from.text());
    if (!target) return failed(trail.shown_from, std::move(target).error());
    if (!target->has_value()) {
      copy.skipped.push_back(trail.relative.text());
      return false;
    }
    if (Result<void> made = create_symbolic_link(trail.to.text(), **target, directory); !made) {
      return failed(trail.shown_to, std::move(made).error());
    }
    return false;
  }
  if (directory) {
    if (!::CreateDirectoryW(trail.to.text().c_str(), nullptr)) {
      return failed(trail.shown_to, Error::last_os_error());
    }
    return true;
  }
  // CopyFileW follows links: only entries listed without the reparse-point
  // attribute come here.
  if (!::CopyFileW(trail.from.text().c_str(), trail.to.text().c_str(), TRUE)) {
    return failed(trail.shown_from, Error::last_os_error());
  }
  return false;
}

// A source directory being copied: its entries, listed once.
struct Copying {
  std::vector<DirectoryEntry> entries;
  std::size_t next = 0;
};

// Copies depth first, the way down held in an explicit stack rather than on
// the call stack: a tool may leave a tree of any depth.
Result<TreeCopy> copy_contents(CopyTrail trail, const FileIdentity& destination) {
  TreeCopy copy;
  std::vector<Copying> levels;
  Result<std::vector<DirectoryEntry>> root = list_source(trail.from.text(), destination);
  if (!root) return failed(trail.shown_from, std::move(root).error());
  levels.push_back({std::move(*root)});
  while (!levels.empty()) {
    Copying& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      if (!levels.empty()) trail.leave();
      continue;
    }
    const DirectoryEntry& entry = level.entries[level.next++];
    const DWORD attributes = entry.attributes;
    trail.enter(entry.name);
    INTAKE_ASSIGN_OR_RETURN(const bool entered, copy_entry(trail, attributes, copy));
    if (!entered) {
      trail.leave();
      continue;
    }
    Result<std::vector<DirectoryEntry>> entries = list_source(trail.from.text(), destination);
    if (!entries) return failed(trail.shown_from, std::move(entries).error());
    levels.push_back({std::move(*entries)});
  }
  return copy;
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
  expected += full.substr(cut + 1);
  UniqueHandle entry(::CreateFileW(
      target.c_str(), kRemovalAccess | SYNCHRONIZE, kRemovalShare, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) return std::unexpected(Error::last_os_error());
  INTAKE_ASSIGN_OR_RETURN(std::optional<Taken> directory,
                          take_entry(std::move(entry), expected, attributes, std::nullopt));
  if (!directory) return {};
  return remove_directory(std::move(*directory), expected);
}

Result<TreeCopy> copy_tree(const std::string& from, const std::string& to) {
  INTAKE_ASSIGN_OR_RETURN(auto from_name, wide(from));
  INTAKE_ASSIGN_OR_RETURN(auto to_name, wide(to));
  INTAKE_ASSIGN_OR_RETURN(auto from_path, full_extended_path(from_name));
  INTAKE_ASSIGN_OR_RETURN(auto to_path, full_extended_path(to_name));
  CopyTrail trail{PathTrail<std::wstring>(std::move(from_path)),
                  PathTrail<std::wstring>(std::move(to_path)), PathTrail<std::string>(from),
                  PathTrail<std::string>(to), PathTrail<std::string>("")};
  const DWORD attributes = ::GetFileAttributesW(trail.from.text().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return failed(trail.shown_from, Error::last_os_error());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return failed(trail.shown_from,
                  Error::custom(ErrorKind::InvalidInput, "a link, not a directory"));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return failed(trail.shown_from, Error::os(ERROR_DIRECTORY));
  }
  if (!::CreateDirectoryW(trail.to.text().c_str(), nullptr)) {
    return failed(trail.shown_to, Error::last_os_error());
  }
  UniqueHandle made(::CreateFileW(trail.to.text().c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!made.valid()) return failed(trail.shown_to, Error::last_os_error());
  Result<FileIdentity> destination = identity_of(made.get());
  if (!destination) return failed(trail.shown_to, std::move(destination).error());
  return copy_contents(std::move(trail), *destination);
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
