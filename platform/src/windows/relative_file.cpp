#include "relative_file.hpp"

#include <winternl.h>

#include <cstring>
#include <vector>

#include "system_symbol.hpp"

namespace platform::windows {
namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                              ULONG, PVOID, ULONG);
using NtStatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS);
using NtSetInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                      FILE_INFORMATION_CLASS);
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

// The SDK names this class only for Windows 10 RS1 and later targets; the
// value is fixed, and older systems refuse it at run time.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;

}  // namespace

Result<UniqueHandle> open_relative(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                                   ULONG share, Disposition disposition, EntryKind kind) {
  static const auto create = system_symbol<NtCreateFileFunction>(L"ntdll.dll", "NtCreateFile");
  static const auto to_error =
      system_symbol<NtStatusToErrorFunction>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (create == nullptr || to_error == nullptr) {
    return std::unexpected(Error::from_kind(ErrorKind::Unsupported));
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  // No OBJ_INHERIT: no child process gets the handle.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, 0, directory, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  ULONG options =
      FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
  if (kind == EntryKind::File) options |= FILE_NON_DIRECTORY_FILE;
  if (kind == EntryKind::Directory) options |= FILE_DIRECTORY_FILE;
  const NTSTATUS status = create(
      &opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL,
      share, disposition == Disposition::CreateNew ? kFileCreate : kFileOpen, options, nullptr, 0);
  if (status < 0) return std::unexpected(Error::os(static_cast<std::int32_t>(to_error(status))));
  return UniqueHandle(opened);
}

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
  if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
    return std::unexpected(Error::last_os_error());
  }
  return {};
}

// Through the system call itself: the Win32 service makes a relative name
// absolute against the current folder (Wine does), which a root directory
// then refuses.
Result<void> rename_by_handle(HANDLE entry, HANDLE target, const std::wstring& name, bool replace) {
  static const auto set_information =
      system_symbol<NtSetInformationFileFunction>(L"ntdll.dll", "NtSetInformationFile");
  static const auto to_error =
      system_symbol<NtStatusToErrorFunction>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (set_information == nullptr || to_error == nullptr) {
    return std::unexpected(Error::from_kind(ErrorKind::Unsupported));
  }
  const DWORD name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  // The system's rename record has the layout of FILE_RENAME_INFO.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = target;
  rename->FileNameLength = name_bytes;
  std::memcpy(rename->FileName, name.data(), name_bytes);
  IO_STATUS_BLOCK status_block{};
  const NTSTATUS status =
      set_information(entry, &status_block, buffer.data(), static_cast<ULONG>(buffer.size()),
                      kFileRenameInformation);
  if (status < 0) return std::unexpected(Error::os(static_cast<std::int32_t>(to_error(status))));
  return {};
}

}  // namespace platform::windows
