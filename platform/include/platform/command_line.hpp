// How a child's command line and environment are written for Windows process
// creation. Pure functions, so the rules can be checked on any platform.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// A variable set on a child's command, on top of the inherited environment.
struct EnvOverride {
  std::string name;   // UTF-8
  std::string value;  // UTF-8
};

// A variable as the system holds it, in UTF-16.
struct WideEnvVar {
  std::u16string name;
  std::u16string value;
};

// The characters the Windows command interpreter expands or acts on, in some
// places even inside double quotes: neither a batch script's arguments nor
// the words of a command script may hold one.
inline constexpr std::string_view kCommandInterpreterSpecials = "\"%!^&|<>()\r\n";

// The error for a NUL that cannot be passed to a child.
Error nul_in_child_data();

// The command line for a program and its arguments, NUL-terminated: the
// program in double quotes, unescaped, then each argument after one space,
// encoded so that the C runtime's parser gives it back unchanged.
Result<std::u16string> encode_command_line(std::string_view program,
                                           std::span<const std::string> args);

// One argument as encode_command_line writes it (UTF-8 in, UTF-8 out).
std::string encode_argument(std::string_view arg);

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

}  // namespace platform
