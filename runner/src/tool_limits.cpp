#include "runner/tool_limits.hpp"

#include "platform/thread_slot.hpp"
#include "tool_limits_scope.hpp"

namespace runner {
namespace {

// The limits of the check on this thread, installed by its worker.
using LimitsSlot = platform::ThreadSlot<const ToolLimits>;

}  // namespace

ToolLimits current_tool_limits() {
  const ToolLimits* limits = LimitsSlot::get();
  return limits ? *limits : ToolLimits{};
}

ToolLimitsScope::ToolLimitsScope(const ToolLimits& limits)
    : limits_(&limits), previous_(LimitsSlot::install(&limits)) {}

ToolLimitsScope::~ToolLimitsScope() { LimitsSlot::uninstall(limits_, previous_); }

}  // namespace runner
