// Makes a run's tool limits those of the check on the calling thread.
#pragma once

#include "runner/tool_limits.hpp"

namespace runner {

class ToolLimitsScope {
 public:
  explicit ToolLimitsScope(const ToolLimits& limits);
  ~ToolLimitsScope();
  ToolLimitsScope(const ToolLimitsScope&) = delete;
  ToolLimitsScope& operator=(const ToolLimitsScope&) = delete;

 private:
  const ToolLimits* limits_;
  const ToolLimits* previous_;
};

}  // namespace runner
