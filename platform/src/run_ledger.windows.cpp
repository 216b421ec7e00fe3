#include <windows.h>

#include "run_ledger_backend.hpp"
#include "windows/handle.hpp"
#include "windows/relative_file.hpp"
#include "windows/wide.hpp"

// The hold is the open handle itself: a ledger is created with a share mode
// that lets others read it but neither write nor delete it, and a sweeper
// opens it asking to delete it, which the system refuses with a sharing
// violation while the handle is open. Creation and hold are one step, and
// the system closes the handle when the process ends, however it ends.
namespace platform::run_ledger::backend {
namespace {

using windows::Disposition;
using windows::EntryKind;
using windows::UniqueHandle;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE handle_of(const Directory& directory) { return as_handle(directory.native()); }
std::intptr_t as_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

Result<UniqueHandle> open_in(const Directory& folder, const std::string& name, ACCESS_MASK access,
                             Disposition disposition) {
  INTAKE_ASSIGN_OR_RETURN(const std::wstring wide, windows::wide_path(name));
  return windows::open_relative(handle_of(folder), wide, access, FILE_SHARE_READ, disposition,
                                EntryKind::File);
}

}  // namespace

HeldFile::~HeldFile() { UniqueHandle(as_handle(handle_)).reset(); }

Result<HeldFile> make_held(const Directory& folder, const std::string& name) {
  INTAKE_ASSIGN_OR_RETURN(UniqueHandle file,
                          open_in(folder, name, GENERIC_WRITE | DELETE, Disposition::CreateNew));
  return HeldFile(as_native(file.release()), {});
}

Result<void> write_at(const HeldFile& file, std::uint64_t offset, std::string_view bytes) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(as_handle(file.native()), at, nullptr, FILE_BEGIN)) {
    return std::unexpected(Error::last_os_error());
  }
  return windows::write_all(as_handle(file.native()), bytes);
}

Result<std::optional<HeldFile>> take_unheld(const Directory& folder, const tree::Entry& entry) {
  Result<UniqueHandle> opened =
      open_in(folder, entry.name, GENERIC_READ | DELETE, Disposition::OpenExisting);
  if (!opened) {
    // Held (a live run or another sweep), gone, being deleted, or no file
    // any more.
    switch (opened.error().raw_os_error()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_ACCESS_DENIED:
        return std::nullopt;
      default:
        return std::unexpected(std::move(opened).error());
    }
  }
  INTAKE_ASSIGN_OR_RETURN(const DWORD attributes, windows::attributes_of(opened->get()));
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  // Another file than the one listed: a link that Wine opened as its target.
  if (entry.listed_id != 0) {
    INTAKE_ASSIGN_OR_RETURN(const std::int64_t index, windows::file_index(opened->get()));
    if (index != entry.listed_id) return std::nullopt;
  }
  return HeldFile(as_native(opened->release()), {});
}

Result<std::string> read_all(const HeldFile& file) {
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(as_handle(file.native()), buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(Error::last_os_error());
    }
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

// Deleted through its own handle: what goes is the held file, whatever name
// it has.
Result<void> remove_held(const Directory&, const std::string&, HeldFile& file) {
  const HeldFile closing = std::move(file);
  return windows::delete_by_handle(as_handle(closing.native()));
}

}  // namespace platform::run_ledger::backend
