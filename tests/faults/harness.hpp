// Shared by the fault tests: a watchdog that turns a hang into a failed test,
// and the programs the build puts beside the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace faults_test {

// Ends the whole test process with a message when the guarded scope has not
// ended within the limit, so that a child that never ends fails the test
// instead of blocking the test run.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] { watch(limit); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

 private:
  void watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (ended_.wait_for(hold, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "\nhang: %s did not end within %lld s\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// The names in a directory, or a note on why they cannot be listed; empty
// when it is empty.
inline std::vector<std::string> entries_of(const std::string& directory) {
  std::vector<std::string> names;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
  } catch (const std::exception& error) {
    names.push_back(std::string("cannot list: ") + error.what());
  }
  return names;
}

// Generous: a loaded two-core machine under Wine must never reach it.
inline constexpr std::chrono::seconds kChildLimit{120};

}  // namespace faults_test
