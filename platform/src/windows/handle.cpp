#include "handle.hpp"

#include <cstring>

namespace platform::windows {

Result<void> write_all(HANDLE handle, std::string_view bytes) {
  constexpr std::size_t kMostPerCall = 0x10000000;
  while (!bytes.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(Error::last_os_error());
    }
    // A successful call that takes nothing would otherwise loop forever.
    if (written == 0) return std::unexpected(Error::from_kind(ErrorKind::WriteZero));
    bytes.remove_prefix(written);
  }
  return {};
}

Result<DWORD> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(Error::last_os_error());
  }
  return tag.FileAttributes;
}

Result<std::int64_t> file_index(HANDLE handle) {
  FILE_ID_INFO id{};
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::int64_t low = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    return low;
  }
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(Error::last_os_error());
  ULARGE_INTEGER index;
  index.HighPart = info.nFileIndexHigh;
  index.LowPart = info.nFileIndexLow;
  return static_cast<std::int64_t>(index.QuadPart);
}

}  // namespace platform::windows
