// The actions registered with one check's run (at_check_end), installed on
// its thread for the scope's lifetime.
#pragma once

#include <vector>

#include "runner/check_end.hpp"

namespace runner {

class CheckEndActions {
 public:
  CheckEndActions();
  ~CheckEndActions();
  CheckEndActions(const CheckEndActions&) = delete;
  CheckEndActions& operator=(const CheckEndActions&) = delete;

  // Runs the registered actions, latest first, and returns what they asked
  // to have written, in that order. Later registrations on this thread are
  // refused.
  std::vector<CheckEndNotice> run(const SettledCheck& check);

 private:
  friend bool at_check_end(CheckEndAction action);

  std::vector<CheckEndAction> actions_;
  CheckEndActions* previous_;
};

}  // namespace runner
