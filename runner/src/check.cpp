#include "runner/check.hpp"

#ifdef _WIN32
#include <algorithm>
#endif

namespace runner {

std::string recorded_path(std::string_view file) {
  std::string path(file);
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

FailureLocation FailureLocation::from(const std::source_location& where) {
  return {recorded_path(where.file_name()), where.line(), where.column()};
}

void fail(std::string message, std::source_location where) {
  throw CheckFailure{std::move(message), FailureLocation::from(where)};
}

}  // namespace runner
