#include "platform/filesystem.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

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

bool is_directory(const std::string& path) {
  Result<FileType> type = file_type(path);
  return type.has_value() && type.value() == FileType::Directory;
}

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

namespace {

// 64 bits that differ from call to call: from the system's random source, or
// where there is none (Wine, older Windows) from the clock and the thread.
// Creation under the name is exclusive either way; this only makes a taken
// name rare.
std::uint64_t name_bits() {
  std::array<std::byte, 8> bytes;
  std::uint64_t bits = 0;
  if (fill_os_random(bytes).has_value()) {
    for (const std::byte byte : bytes) bits = (bits << 8) | std::to_integer<std::uint64_t>(byte);
    return bits;
  }
  bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull;
  // The finaliser of SplitMix64 spreads close clock readings over all bits.
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  return bits ^ (bits >> 31);
}

}  // namespace

std::string temporary_name_beside(std::string_view path) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string name(path);
  name += ".partial-";
  const std::uint64_t bits = name_bits();
  for (int shift = 60; shift >= 0; shift -= 4) name += kHexDigits[(bits >> shift) & 0x0F];
  return name;
}

}  // namespace platform
