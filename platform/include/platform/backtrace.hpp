// A stack backtrace of the calling thread, taken from where it is called.
#pragma once

#include <string>

namespace platform {

// "stack backtrace:\n" followed by one line per frame, innermost first:
// "  {index}: {symbol or address}\n". Frames the system cannot name show
// their address only.
std::string stack_backtrace();

}  // namespace platform
