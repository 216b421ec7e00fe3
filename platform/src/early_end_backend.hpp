// What the process and interruption backends share with the early-end
// registry (early_end.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace platform::early_end_backend {

// A launched tool as an early end finds it.
struct LiveTool {
  std::intptr_t group;    // process group id (POSIX); job HANDLE, or -1 without one (Windows)
  std::intptr_t process;  // pid (POSIX); process HANDLE (Windows)
};

// The refusal of a launch or a tracked directory during an early end.
Error run_is_ending();

// Both are called with launch_lock() held, before and after the spawn, so
// that an early end, which takes that lock to begin, sees every tool whose
// launch it let through.
bool tools_accepted();
// The tool's entry, for untrack_tool; never 0.
std::uint64_t track_tool(LiveTool tool);
void untrack_tool(std::uint64_t id);

// In the process backend: ends the tool and what it started, as far as its
// group holds them; then waits until they have ended (without reaping the
// tool: the thread that launched it does that).
void end_tool(const LiveTool& tool);
void await_tool(const LiveTool& tool);

// In the interruption backend: start and stop delivering interruptions to
// end_by_interruption, called with the watch count's lock held.
void start_watching();
void stop_watching();
// Ends the process as the interruption would have; where the system does
// that itself once the handler returns (Windows), returns.
void finish_interruption(int interruption);

// Called by the interruption backend, on a thread of its own, for each
// interruption: an early end, then finish_interruption.
void end_by_interruption(int interruption);

// Once an interruption's early end has begun, the line for another
// interruption that ends the process at once: what is still tracked, and so
// left behind; none before. Safe to call from a signal handler: the text
// stays valid for the rest of the process.
const char* interrupted_again_line();

// For tests: called on the maker's thread right after each entry is
// tracked, outside the registry's lock, so that a test can stop a run at a
// known point of its work. None by default.
using TrackingObserver = void (*)(const std::string& path);
void set_tracking_observer(TrackingObserver observer);

}  // namespace platform::early_end_backend
