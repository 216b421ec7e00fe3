// How Windows command lines and environment blocks are written and read: the
// Windows backend's rules, as pure functions so that they can be checked on
// any platform.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.hpp"
#include "platform/command_line.hpp"
#include "platform/error.hpp"

namespace platform {

// A variable as the system holds it, in UTF-16.
struct WideEnvVar {
  std::u16string name;
  std::u16string value;
};

// The error for a NUL that cannot be passed to a child.
Error nul_in_child_data();

// The command line for a program and its arguments, NUL-terminated: the
// program in double quotes, unescaped, then each argument after one space,
// encoded so that the C runtime's parser gives it back unchanged.
Result<std::u16string> encode_command_line(std::string_view program,
                                           std::span<const std::string> args);

// The entries of a system environment block ("name=value\0 ... \0\0").
// Entries beginning with '=' hold per-drive directories and are skipped.
std::vector<WideEnvVar> parse_environment_block(const char16_t* block);

// How variable names compare: negative, zero or positive as `a` sorts
// before, equal to or after `b`. Windows launches pass the system's
// case-blind rule (compare_ordinal_case_blind in ordinal_compare.hpp).
using NameOrder = int (*)(std::u16string_view a, std::u16string_view b);

// The environment block for a child: `inherited` with `overrides` applied.
// Names compare by `order`: an override replaces the value of each variable
// whose name compares equal (which keeps its name as written), and adds a
// variable otherwise. Sorted by name in the same order, each entry
// "name=value\0", then one more NUL.
Result<std::u16string> encode_environment_block(std::vector<WideEnvVar> inherited,
                                                std::span<const EnvOverride> overrides,
                                                NameOrder order);

// Splits a Windows command line as the C runtime does for argv: the program
// name ends at the first space or tab, or at the closing quote when it starts
// with one; later arguments follow the backslash-and-quote rules (2n
// backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
// and a literal quote, "" inside quotes is a literal quote).
std::vector<std::u16string> split_command_line(std::u16string_view line);

// The argument at `index` as UTF-8; an unpaired surrogate makes it invalid.
Result<std::string, InvalidArgument> utf16_argument(std::u16string_view units, std::size_t index);

}  // namespace platform
