#include "platform/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/filesystem.hpp"
#include "posix/executable_symbols.hpp"

namespace platform {

namespace {

// backtrace_symbols gives "object(mangled+offset) [address]"; the mangled
// name is shown demangled when it can be.
std::string readable_frame(std::string_view symbol) {
  const auto open = symbol.find('(');
  const auto plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(symbol);
  }
  const std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return std::string(symbol);
  return std::string(demangled.get()) + " at " + std::string(symbol.substr(0, open)) +
         std::string(symbol.substr(symbol.find(')', plus) + 1));
}

// backtrace_symbols names a frame only through the dynamic symbol table,
// which a statically linked executable does not have: such a frame is named
// from the executable's own symbol table instead, in the same layout.
std::string symbolic_frame(std::string_view symbol, void* frame) {
  const auto open = symbol.find('(');
  const bool named = open != std::string_view::npos && open + 1 < symbol.size() &&
                     symbol[open + 1] != '+' && symbol[open + 1] != ')';
  if (named) return std::string(symbol);
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  const auto function = posix::executable_function_at(address);
  if (!function) return std::string(symbol);
  char text[64];
  std::snprintf(text, sizeof text, "+0x%jx) [%p]", static_cast<std::uintmax_t>(function->offset),
                frame);
  // Without a dynamic symbol table the C library knows no object either.
  static const std::string executable = executable_path().value_or("");
  std::string object(open == std::string_view::npos ? "" : symbol.substr(0, open));
  if (object.empty()) object = executable;
  return object + "(" + std::string(function->name) + text;
}

}  // namespace

std::string stack_backtrace() {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string text = "stack backtrace:\n";
  for (int i = 0; i < count; ++i) {
    text += "  " + std::to_string(i) + ": ";
    if (symbols) {
      text += readable_frame(symbolic_frame(symbols.get()[i], frames[i]));
    } else {
      char address[32];
      std::snprintf(address, sizeof address, "%p", frames[i]);
      text += address;
    }
    text += '\n';
  }
  return text;
}

}  // namespace platform
