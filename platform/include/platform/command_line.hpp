// What a child's command is made of: the variables set on it, and how one of
// its arguments is written for Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A variable set on a child's command, on top of the inherited environment.
struct EnvOverride {
  std::string name;   // UTF-8
  std::string value;  // UTF-8
};

// The characters the Windows command interpreter expands or acts on, in some
// places even inside double quotes: neither a batch script's arguments nor
// the words of a command script may hold one.
inline constexpr std::string_view kCommandInterpreterSpecials = "\"%!^&|<>()\r\n";

// One argument as a Windows command line holds it: as the C runtime's parser
// gives it back unchanged (UTF-8 in, UTF-8 out).
std::string encode_argument(std::string_view arg);

}  // namespace platform
