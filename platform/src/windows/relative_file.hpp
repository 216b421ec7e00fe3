// Entries opened and made relative to an open directory's handle: no path is
// built or resolved again, no path length limit applies, a link is opened as
// itself, and no handle is inheritable.
#pragma once

#include <windows.h>

#include <string>

#include "handle.hpp"
#include "platform/error.hpp"

namespace platform::windows {

enum class Disposition { OpenExisting, CreateNew };
enum class EntryKind { Any, File, Directory };

// Opens (or, with CreateNew, creates where nothing stands: any entry at the
// name, a link included, is an AlreadyExists error) the entry `name` of the
// open directory.
Result<UniqueHandle> open_relative(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                                   ULONG share, Disposition disposition, EntryKind kind);

// Marks an open entry for deletion. POSIX semantics take the name away at
// once; systems without them (older Windows, Wine) remove the entry when the
// last handle closes.
Result<void> delete_by_handle(HANDLE handle);

// Renames the open entry to `name` in the open directory `target`.
Result<void> rename_by_handle(HANDLE entry, HANDLE target, const std::wstring& name, bool replace);

}  // namespace platform::windows
