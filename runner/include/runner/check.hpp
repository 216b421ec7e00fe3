// What a check is to the runner: a descriptor in a static table, and how a
// check fails on purpose (fail() raises an unwinding CheckFailure). Any other
// exception that leaves a check fails it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.hpp"

namespace runner {

// Decides the time thresholds that apply to a check.
enum class CheckKind { Unit, Integration, DocExample, Other };

// The form of the run function: a plain check, or a benchmark (which normal
// runs execute once as a plain check).
enum class CheckForm { Plain, Benchmark };

struct CheckDescriptor {
  std::string_view name;
  std::string_view source_path;  // as recorded by the build, native separators
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  bool ignored = false;
  std::optional<std::string_view> ignore_reason;
  bool should_fail = false;  // passes only by ending abruptly
  std::optional<std::string_view> expected_failure_text;
  CheckKind kind = CheckKind::Integration;
  CheckForm form = CheckForm::Plain;
  void (*run)() = nullptr;
};

using CheckTable = std::span<const CheckDescriptor>;

// Where a check's name stands in its source: line, first column, and the
// column just after the name (all from 1).
struct NameSpan {
  std::uint32_t line;
  std::uint32_t column;
};

// The markings with which a table declares its checks.
constexpr CheckDescriptor check(std::string_view name, void (*run)(), std::string_view source_path,
                                NameSpan at, CheckKind kind = CheckKind::Integration) {
  CheckDescriptor d;
  d.name = name;
  d.run = run;
  d.source_path = source_path;
  d.start_line = at.line;
  d.start_col = at.column;
  d.end_line = at.line;
  d.end_col = at.column + static_cast<std::uint32_t>(name.size());
  d.kind = kind;
  return d;
}

constexpr CheckDescriptor benchmark(CheckDescriptor d) {
  d.form = CheckForm::Benchmark;
  return d;
}

constexpr CheckDescriptor should_fail(CheckDescriptor d,
                                      std::optional<std::string_view> expected = std::nullopt) {
  d.should_fail = true;
  d.expected_failure_text = expected;
  return d;
}

constexpr CheckDescriptor ignore(CheckDescriptor d,
                                 std::optional<std::string_view> reason = std::nullopt) {
  d.ignored = true;
  d.ignore_reason = reason;
  return d;
}

// A source path as this platform's builds record it: the compiler's file
// name with native separators (backslashes on Windows).
template <std::size_t N>
struct RecordedPath {
  char text[N] = {};
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <std::size_t N>
constexpr RecordedPath<N> recorded_path(const char (&file)[N]) {
  RecordedPath<N> path;
  for (std::size_t i = 0; i < N; ++i) {
#ifdef _WIN32
    path.text[i] = file[i] == '/' ? '\\' : file[i];
#else
    path.text[i] = file[i];
#endif
  }
  return path;
}

std::string recorded_path(std::string_view file);

// Whether the names ascend, the order in which a table hands its checks over.
constexpr bool names_ascending(std::span<const CheckDescriptor> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}

// The column of the name in RUNNER_CHECK(name), the macro opening its line.
inline constexpr std::uint32_t kCheckNameColumn = sizeof("RUNNER_CHECK(");

}  // namespace runner

// Defines the check function `name` and, beside it, `name_check`: its
// descriptor, with the span of the name where it stands here (this file and
// line, kCheckNameColumn), so that no span is written by hand.
//   RUNNER_CHECK(stdin_body_accepted) { ... }
//   constexpr runner::CheckDescriptor kChecks[] = {stdin_body_accepted_check};
#define RUNNER_CHECK(name)                                                                        \
  void name();                                                                                    \
  constexpr auto name##_source = ::runner::recorded_path(__FILE__);                               \
  constexpr ::runner::CheckDescriptor name##_check =                                              \
      ::runner::check(#name, name, name##_source.view(), {__LINE__, ::runner::kCheckNameColumn}); \
  void name()

namespace runner {

// The place a failure was raised, as the abnormal-end report shows it.
struct FailureLocation {
  std::string file;  // recorded path
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  static FailureLocation from(const std::source_location& where);
};

// The abrupt end of a check. Caught at the check's boundary by the runner.
struct CheckFailure {
  std::string message;
  FailureLocation location;
};

[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// The value of a result that must hold one; an error ends the check with
// "unexpected error: " and the error's debug form.
inline constexpr std::string_view kUnexpectedError = "unexpected error";

template <class T, class E>
T expect_ok(platform::Result<T, E> result,
            std::source_location where = std::source_location::current()) {
  if (!result.has_value())
    fail(std::string(kUnexpectedError) + ": " + result.error().debug(), where);
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

}  // namespace runner
