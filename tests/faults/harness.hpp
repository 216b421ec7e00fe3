// Shared by the fault tests: a watchdog that turns a hang into a failed test,
// and starting the suite with its environment (Windows) or its standard
// streams (POSIX) set up by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/command_line.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>

extern char** environ;
#endif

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

#ifdef _WIN32
// Sets variables of this process's own environment for a child that
// inherits it, and removes them again.
class InheritedVariables {
 public:
  explicit InheritedVariables(std::vector<platform::EnvOverride> variables)
      : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_)
      SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  ~InheritedVariables() {
    for (const auto& [name, value] : variables_) SetEnvironmentVariableA(name.c_str(), nullptr);
  }
  InheritedVariables(const InheritedVariables&) = delete;
  InheritedVariables& operator=(const InheritedVariables&) = delete;

 private:
  std::vector<platform::EnvOverride> variables_;
};
// Starts `program`, with `arguments` after its quoted name and the variables
// `env` set, in a process group of its own (so that Ctrl+Break can be sent
// to it alone); standard input and output on NUL, standard error on NUL or
// in the new file `errors`. None when it cannot start (GetLastError says
// why).
inline std::optional<PROCESS_INFORMATION> start_in_own_group(const std::string& program,
                                                             const std::string& arguments,
                                                             std::vector<platform::EnvOverride> env,
                                                             const std::string& errors = "") {
  InheritedVariables variables(std::move(env));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE err = errors.empty() ? nul
                              : CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                            &inherit, CREATE_NEW, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = nul;
  startup.hStdError = err;
  std::string line = "\"" + program + "\"" + arguments;
  PROCESS_INFORMATION created = {};
  const BOOL started =
      CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                     nullptr, nullptr, &startup, &created);
  const DWORD error = GetLastError();
  if (err != nul) CloseHandle(err);
  CloseHandle(nul);
  SetLastError(error);
  if (!started) return std::nullopt;
  CloseHandle(created.hThread);
  return created;
}
#else
// Starts `args` (the program first) with the entries `env` ("NAME=value")
// ahead of this process's environment and the streams as `actions` sets
// them; the child's pid, or 0 when it cannot start.
inline pid_t spawn_with(std::vector<std::string> args, std::vector<std::string> env,
                        const posix_spawn_file_actions_t& actions) {
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  std::vector<char*> argv;
  for (std::string& text : args) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}
// Starts `args` (the program first) with `env` ahead of this process's
// environment, standard input and output on /dev/null, and standard error
// inherited or in the new file `errors`; the child's pid, or 0 when it
// cannot start.
inline pid_t spawn_quietly(std::vector<std::string> args,
                           const std::vector<platform::EnvOverride>& env,
                           const std::string& errors = "") {
  std::vector<std::string> env_texts;
  for (const platform::EnvOverride& var : env) env_texts.push_back(var.name + "=" + var.value);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                     0600);
  }
  const pid_t pid = spawn_with(std::move(args), std::move(env_texts), actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
#endif

}  // namespace faults_test
