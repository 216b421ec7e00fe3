// An input or output failure that stops the run: what failed, and why.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace runner {

struct OutputFailure {
  std::string_view what;
  platform::Error error;

  std::string line() const { return "error: " + std::string(what) + ": " + error.debug() + "\n"; }
};

}  // namespace runner
