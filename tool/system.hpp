// The operating-system services vesk uses, on UTF-8 texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The command's logic; the platform's entry hands it the arguments (without
// the program name) as UTF-8 and exits with what it returns.
int run(const std::vector<std::string>& args);

// A failed service, with the system's text.
struct SystemError {
  std::string text;
};

template <class T>
struct Outcome {
  std::optional<T> value;
  SystemError error;
};

std::optional<std::string> environment_value(const std::string& name);

Outcome<std::string> read_standard_input();
Outcome<std::string> read_whole_file(const std::string& path);

// Creates the directory when it is missing.
std::optional<SystemError> ensure_directory(const std::string& path);

// Writes the bytes to `temporary`, flushes them to the device and renames the
// file to `final_path`, replacing what was there: a crash leaves either the
// old file or the complete new one, never a torn one.
std::optional<SystemError> write_file_atomically(const std::string& temporary,
                                                 const std::string& final_path,
                                                 std::string_view bytes);

void write_standard_error(std::string_view text);

long long seconds_since_epoch();
unsigned long process_id();

inline constexpr char kSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

}  // namespace vesk
