// The suite started by a careless caller, one that lets it inherit more than
// its standard streams: whatever the suite inherited, a tool gets only its own
// three pipes. A tool that writes to every handle it holds reaches none of the
// caller's, and a process it leaves behind, detached from its streams, keeps
// none of them open after the suite has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/suite_child.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMarker = "TOOL-WROTE-THROUGH-AN-INHERITED-HANDLE";

// What the careless caller holds of the started suite: the read ends of its
// standard output and error and of one more pipe whose write end only the
// suite holds.
struct CarelessStart {
  std::intptr_t process = -1;  // pid, or process HANDLE
  platform::PipeEnd stdout_end;
  platform::PipeEnd stderr_end;
  platform::PipeEnd extra_end;
};

#ifdef _WIN32
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose end the child uses (`child_reads`: the read end) is
// inheritable; the caller's end is not.
Pipe pipe_for_child(bool child_reads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inheritable, 0)) return {};
  SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

std::wstring wide(std::string_view text) {
  std::u16string converted = platform::utf8_to_utf16(text).value_or(u"");
  return std::wstring(converted.begin(), converted.end());
}

// This process's environment with `env` on top, as a block for CreateProcessW.
std::wstring environment_block(const intake_test::EnvList& env) {
  std::wstring block;
  for (const platform::EnvVar& var : platform::environment()) {
    bool overridden = false;
    for (const platform::EnvOverride& set : env) {
      overridden = overridden || platform::env_names_equal(var.name, set.name);
    }
    if (!overridden) block += wide(var.name + "=" + var.value) + L'\0';
  }
  for (const platform::EnvOverride& set : env) block += wide(set.name + "=" + set.value) + L'\0';
  return block + L'\0';
}

// Every inheritable handle of this process goes to the child, the extra
// pipe's write end among them; then this process closes its copies.
CarelessStart start_careless(const std::string& program, const std::vector<std::string>& args,
                             const intake_test::EnvList& env) {
  Pipe in = pipe_for_child(true);
  Pipe out = pipe_for_child(false);
  Pipe err = pipe_for_child(false);
  Pipe extra = pipe_for_child(false);
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + platform::encode_argument(arg);
  std::wstring command_line = wide(line);
  std::wstring block = environment_block(env);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION created = {};
  const BOOL started =
      CreateProcessW(wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &created);
  if (!started) ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
  for (HANDLE handle : {in.read, in.write, out.write, err.write, extra.write}) CloseHandle(handle);
  if (started) CloseHandle(created.hThread);
  auto value = [](HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); };
  return {started ? value(created.hProcess) : -1, platform::PipeEnd(value(out.read)),
          platform::PipeEnd(value(err.read)), platform::PipeEnd(value(extra.read))};
}

std::uint32_t wait_for(const CarelessStart& child) {
  HANDLE process = reinterpret_cast<HANDLE>(child.process);
  DWORD code = 9999;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code)) {
    ADD_FAILURE() << "cannot wait for the suite: error " << GetLastError();
  }
  CloseHandle(process);
  return static_cast<std::uint32_t>(code);
}
#else
// The extra pipe's write end is set to survive the exec (a dup2 onto itself
// clears close-on-exec in the child only), and the child's standard streams
// are the other pipes; then this process closes its copies.
CarelessStart start_careless(const std::string& program, const std::vector<std::string>& args,
                             const intake_test::EnvList& env) {
  int out[2], err[2], extra[2];
  for (int* pipe : {out, err, extra}) {
    if (pipe2(pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, extra[1], extra[1]);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> entries;
  for (const platform::EnvOverride& set : env) entries.push_back(set.name + "=" + set.value);
  const pid_t pid = faults_test::spawn_with(argv, entries, actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid == 0) ADD_FAILURE() << "cannot start " << program;
  for (int fd : {out[1], err[1], extra[1]}) close(fd);
  return {pid == 0 ? -1 : pid, platform::PipeEnd(out[0]), platform::PipeEnd(err[0]),
          platform::PipeEnd(extra[0])};
}

std::uint32_t wait_for(const CarelessStart& child) {
  int status = 0;
  if (child.process == -1 || waitpid(static_cast<pid_t>(child.process), &status, 0) < 0) {
    ADD_FAILURE() << "cannot wait for the suite";
    return 9999;
  }
  return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 9998;
}
#endif

// Far beyond the moment the stream closes with the suite; far short of the
// time the detached process would hold it.
constexpr auto kClosesWithTheSuite = 10s;

class InheritedHandles : public intake_test::ScratchTest<> {};

TEST_F(InheritedHandles, NoToolGetsWhatTheSuiteInherited) {
  const std::string release = scratch("release");
  const intake_test::EnvList env = {
      {"INTAKE_TOOL_vesk", intake_test::program_beside_this_test("misbehaving_tool")},
      {"MISBEHAVE_STDERR", "NEW-ALARM-SCHEDULED"},
      {"MISBEHAVE_EVERY_HANDLE", std::string(kMarker)},
      {"MISBEHAVE_DETACHED_UNTIL", release}};
  faults_test::Watchdog watchdog(faults_test::kChildLimit, "the carelessly started suite");
  CarelessStart suite =
      start_careless(intake_test::program_beside_this_test("new_alarm_intake"),
                     {"--exact", "stdin_body_accepted", "--test-threads", "1"}, env);
  ASSERT_NE(suite.process, -1);

  struct Stream {
    const char* name;
    platform::PipeEnd* end;
    std::future<std::string> bytes;
  };
  Stream streams[] = {{"standard output", &suite.stdout_end, {}},
                      {"standard error", &suite.stderr_end, {}},
                      {"the extra pipe", &suite.extra_end, {}}};
  for (Stream& stream : streams) {
    stream.bytes =
        std::async(std::launch::async, [end = stream.end] { return intake_test::read_all(*end); });
  }
  const std::uint32_t status = wait_for(suite);
  const auto ended = std::chrono::steady_clock::now();
  for (Stream& stream : streams) {
    EXPECT_TRUE(stream.bytes.wait_until(ended + kClosesWithTheSuite) == std::future_status::ready)
        << stream.name << " was still open " << kClosesWithTheSuite.count()
        << " s after the suite ended";
  }
  ASSERT_TRUE(platform::write_file(release, "").has_value());

  const std::string out = streams[0].bytes.get();
  const std::string err = streams[1].bytes.get();
  EXPECT_EQ(status, 0u) << out << err;
  EXPECT_NE(out.find("test stdin_body_accepted ... ok\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(kMarker), std::string::npos) << out;
  EXPECT_EQ(err.find(kMarker), std::string::npos) << err;
  EXPECT_EQ(streams[2].bytes.get(), "");
}

}  // namespace
