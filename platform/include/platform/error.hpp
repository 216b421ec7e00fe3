// I/O errors as values. An Error prints in a fixed one-line debug form, which
// is how errors appear inside check failure messages:
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   Kind(NotFound)
//   Error { kind: InvalidInput, message: "nul byte found in provided data" }
//   Custom { kind: AlreadyExists, error: "too many temporary files exist" }
//   Custom { kind: PermissionDenied, error: PathError { path: "...", err: Os { ... } } }
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  FileTooLarge,
  ResourceBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

std::string_view kind_name(ErrorKind kind);

// A text quoted the way debug forms quote it: in double quotes, with
// backslash, double quote and control characters escaped.
std::string debug_quote(std::string_view text);

class Error {
 public:
  // An operating-system error; kind and message come from the backend
  // (errno on POSIX, GetLastError codes on Windows).
  static Error os(std::int32_t code);
  // The calling thread's last system error (errno / GetLastError()).
  static Error last_os_error();
  static Error from_kind(ErrorKind kind);
  static Error with_message(ErrorKind kind, std::string message);
  // A wrapped plain text: Custom { kind: K, error: "text" }.
  static Error custom(ErrorKind kind, std::string text);
  // A wrapped path error: Custom { kind: K, error: PathError { path, err } },
  // K being the inner error's kind.
  static Error with_path(std::string path, Error inner);

  ErrorKind kind() const;
  // The error without the paths wrapped around it, to name another path.
  const Error& without_path() const;
  // The system error code, when this is an operating-system error.
  std::int32_t raw_os_error() const;
  std::string debug() const;

 private:
  struct Os {
    std::int32_t code;
    ErrorKind kind;
    std::string message;
  };
  struct Simple {
    ErrorKind kind;
  };
  struct SimpleMessage {
    ErrorKind kind;
    std::string message;
  };
  struct CustomText {
    ErrorKind kind;
    std::string text;
  };
  struct CustomPath {
    std::string path;
    std::shared_ptr<const Error> inner;
  };
  using Repr = std::variant<Os, Simple, SimpleMessage, CustomText, CustomPath>;

  explicit Error(Repr repr) : repr_(std::move(repr)) {}
  Repr repr_;
};

// Provided by the backend: the category and the system's text for a code.
ErrorKind kind_of_os_error(std::int32_t code);
std::string os_error_message(std::int32_t code);

// A value or the error that prevented it: the standard expected type, which
// this library does not mark [[nodiscard]]; an ignored error is a fault, so
// the compiler is asked to say so.
template <class T, class E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

}  // namespace platform

// Propagation to the caller, whose own Result takes the same error type (or
// one that the error converts to).
//   INTAKE_TRY(expr);                      returns the error of `expr`, if any
//   INTAKE_ASSIGN_OR_RETURN(lhs, expr);    returns the error, or sets `lhs`
//                                          (`auto name` declares it) to the value
#define INTAKE_TRY(expr)                                             \
  do {                                                               \
    if (auto intake_try_result_ = (expr); !intake_try_result_) {     \
      return std::unexpected(std::move(intake_try_result_).error()); \
    }                                                                \
  } while (false)

#define INTAKE_ASSIGN_OR_RETURN(lhs, expr) \
  INTAKE_ASSIGN_OR_RETURN_WITH_(INTAKE_RESULT_NAME_(__LINE__), lhs, expr)
#define INTAKE_ASSIGN_OR_RETURN_WITH_(result, lhs, expr)          \
  auto result = (expr);                                           \
  if (!result) return std::unexpected(std::move(result).error()); \
  lhs = std::move(result).value()
#define INTAKE_RESULT_NAME_(line) INTAKE_RESULT_NAME_JOIN_(intake_result_, line)
#define INTAKE_RESULT_NAME_JOIN_(prefix, line) prefix##line
