#include "platform/filesystem.hpp"

#include <array>
#include <cstddef>

#include "platform/random.hpp"
#include "temporary_name.hpp"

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

namespace {

bool is_directory(const std::string& path) {
  Result<FileType> type = file_type(path);
  return type.has_value() && type.value() == FileType::Directory;
}

}  // namespace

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

Result<std::string> temporary_name_beside(std::string_view path) {
  std::array<std::byte, 8> bytes;
  INTAKE_TRY(fill_os_random(bytes));
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string name(path);
  name += ".partial-";
  for (const std::byte byte : bytes) {
    name += kHexDigits[std::to_integer<unsigned>(byte) >> 4];
    name += kHexDigits[std::to_integer<unsigned>(byte) & 0x0F];
  }
  return name;
}

}  // namespace platform
