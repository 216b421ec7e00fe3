#include "platform/error.hpp"

#include <array>
#include <cstdio>

namespace platform {

std::string_view kind_name(ErrorKind kind) {
  static constexpr auto kNames = std::to_array<std::string_view>({
      "NotFound",
      "PermissionDenied",
      "ConnectionRefused",
      "ConnectionReset",
      "ConnectionAborted",
      "NotConnected",
      "AddrInUse",
      "AddrNotAvailable",
      "BrokenPipe",
      "AlreadyExists",
      "WouldBlock",
      "NotADirectory",
      "IsADirectory",
      "DirectoryNotEmpty",
      "ReadOnlyFilesystem",
      "StorageFull",
      "FileTooLarge",
      "ResourceBusy",
      "Deadlock",
      "CrossesDevices",
      "TooManyLinks",
      "InvalidFilename",
      "ArgumentListTooLong",
      "InvalidInput",
      "InvalidData",
      "TimedOut",
      "WriteZero",
      "Interrupted",
      "Unsupported",
      "UnexpectedEof",
      "OutOfMemory",
      "Other",
      "Uncategorized",
  });
  // One name per kind, in the enumeration's order: Uncategorized is the last.
  static_assert(kNames.size() == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);
  // The kind's numeric value is the index, so a new kind needs its name at the same position. The
  // size check notices a missing name, but not two that are swapped.
  return kNames[static_cast<std::size_t>(kind)];
}

// Bytes from 0x80 up pass through unchanged, which keeps UTF-8 sequences whole. Reading them as
// unsigned char matters: as negative values they would fall under the control character test.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Kind and message are worked out here, once, so later reads need only the stored values.
Error Error::os(std::int32_t code) {
  return Error(Os{code, kind_of_os_error(code), os_error_message(code)});
}

Error Error::from_kind(ErrorKind kind) { return Error(Simple{kind}); }

Error Error::with_message(ErrorKind kind, std::string message) {
  return Error(SimpleMessage{kind, std::move(message)});
}

// Carries the same data as with_message; the separate form shows in debug(), which prints Custom
// with an error field.
Error Error::custom(ErrorKind kind, std::string text) {
  return Error(CustomText{kind, std::move(text)});
}

// The inner error sits behind a pointer because a type cannot contain itself by value. Copies
// share it, which works because it is const.
Error Error::with_path(std::string path, Error inner) {
  return Error(CustomPath{std::move(path), std::make_shared<const Error>(std::move(inner))});
}

const Error& Error::without_path() const {
  const auto* wrapped = std::get_if<CustomPath>(&repr_);
  return wrapped ? wrapped->inner->without_path() : *this;
}

ErrorKind Error::kind() const {
  struct {
    ErrorKind operator()(const Os& e) const { return e.kind; }
    ErrorKind operator()(const Simple& e) const { return e.kind; }
    ErrorKind operator()(const SimpleMessage& e) const { return e.kind; }
    ErrorKind operator()(const CustomText& e) const { return e.kind; }
    ErrorKind operator()(const CustomPath& e) const { return e.inner->kind(); }
  } visitor;
  return std::visit(visitor, repr_);
}

// Gives 0 for every form but the system one, including a path wrapped around a system error.
std::int32_t Error::raw_os_error() const {
  const Os* os = std::get_if<Os>(&repr_);
  return os ? os->code : 0;
}

std::string Error::debug() const {
  struct {
    std::string operator()(const Os& e) const {
      return "Os { code: " + std::to_string(e.code) + ", kind: " + std::string(kind_name(e.kind)) +
             ", message: " + debug_quote(e.message) + " }";
    }
    std::string operator()(const Simple& e) const {
      return "Kind(" + std::string(kind_name(e.kind)) + ")";
    }
    std::string operator()(const SimpleMessage& e) const {
      return "Error { kind: " + std::string(kind_name(e.kind)) +
             ", message: " + debug_quote(e.message) + " }";
    }
    std::string operator()(const CustomText& e) const {
      return "Custom { kind: " + std::string(kind_name(e.kind)) +
             ", error: " + debug_quote(e.text) + " }";
    }
    // A bare NotFound wrapped with the path a.txt prints as Custom { kind: NotFound, error:
    // PathError { path: "a.txt", err: Kind(NotFound) } }.
    std::string operator()(const CustomPath& e) const {
      return "Custom { kind: " + std::string(kind_name(e.inner->kind())) +
             ", error: PathError { path: " + debug_quote(e.path) + ", err: " + e.inner->debug() +
             " } }";
    }
  } visitor;
  return std::visit(visitor, repr_);
}

}  // namespace platform
