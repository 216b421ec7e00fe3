#include "platform/process.hpp"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "command_line_rules.hpp"
#include "early_end_backend.hpp"
#include "launch_lock.hpp"
#include "ordinal_compare.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "windows/environment_block.hpp"
#include "windows/handle.hpp"
#include "windows/wide.hpp"

namespace platform {
namespace {

using windows::as_utf16;
using windows::as_wide;
using windows::UniqueHandle;

Error no_file_name() {
  return Error::with_message(ErrorKind::InvalidInput, "program path has no file name");
}

Error batch_arguments_invalid() {
  return Error::with_message(ErrorKind::InvalidInput, "batch file arguments are invalid");
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool ends_with_case_blind(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() &&
         compare_ordinal_case_blind(text.substr(text.size() - suffix.size()), suffix) == 0;
}

bool is_file(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(as_wide(path.c_str()));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory a system call fills in, such as the system directory.
template <class Query>
std::u16string system_path(Query query) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    UINT n = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::u16string(as_utf16(std::wstring_view(buffer.data(), n)));
    buffer.resize(n + 1);
  }
}

std::u16string own_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      std::u16string path(as_utf16(std::wstring_view(buffer.data(), n)));
      std::size_t last = path.find_last_of(u"\\/");
      return last == std::u16string::npos ? std::u16string() : path.substr(0, last);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void append_path_list(std::vector<std::u16string>& dirs, std::u16string_view list) {
  for (std::u16string& dir : split_at(list, u';')) {
    if (!dir.empty()) dirs.push_back(std::move(dir));
  }
}

std::optional<std::u16string> path_override(std::span<const EnvOverride> env) {
  for (const EnvOverride& var : env) {
    auto name = utf8_to_utf16(var.name);
    if (name && compare_ordinal_case_blind(*name, u"PATH") == 0) {
      if (auto value = utf8_to_utf16(var.value)) return *value;
    }
  }
  return std::nullopt;
}

// The program to start. A text with a directory part is that very file, with
// no extension added: the one a caller checked, never a twin beside it. A
// bare name is searched for in the PATH override, beside the suite, in the
// system and Windows directories, then in the suite's PATH.
Result<std::u16string> resolve_program(const LaunchRequest& request) {
  auto wide = utf8_to_utf16(request.program);
  if (!wide) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidInput, "text is not valid UTF-8"));
  }
  std::u16string program = std::move(*wide);
  if (program.empty() || is_separator(program.back())) return std::unexpected(no_file_name());
  if (program.find_first_of(u"\\/:") != std::u16string::npos) return program;
  if (program.find(u'.') == std::u16string::npos) program += u".exe";
  std::vector<std::u16string> dirs;
  if (auto path = path_override(request.env)) append_path_list(dirs, *path);
  dirs.push_back(own_directory());
  dirs.push_back(system_path(GetSystemDirectoryW));
  dirs.push_back(system_path(GetWindowsDirectoryW));
  std::vector<wchar_t> suite_path(32768);
  DWORD n =
      GetEnvironmentVariableW(L"PATH", suite_path.data(), static_cast<DWORD>(suite_path.size()));
  if (n > 0 && n < suite_path.size()) {
    append_path_list(dirs, as_utf16(std::wstring_view(suite_path.data(), n)));
  }
  for (const std::u16string& dir : dirs) {
    if (dir.empty()) continue;
    std::u16string candidate = dir;
    if (!is_separator(candidate.back())) candidate += u'\\';
    candidate += program;
    if (is_file(candidate)) return candidate;
  }
  return std::unexpected(Error::with_message(ErrorKind::NotFound, "program not found"));
}

bool is_batch_script(std::u16string_view path) {
  while (!path.empty() && (path.back() == u' ' || path.back() == u'.')) path.remove_suffix(1);
  return ends_with_case_blind(path, u".bat") || ends_with_case_blind(path, u".cmd");
}

// The command interpreter expands variables and acts on its operators even
// inside quotes in some positions, so an argument is passed only when it holds
// none of the characters it treats specially; each is quoted when blank or
// empty. A trailing backslash would escape the closing quote of the line.
Result<std::u16string> batch_command_line(std::u16string_view cmd, std::string_view script,
                                          std::span<const std::string> args) {
  if (script.find_first_of("\"%!") != std::string_view::npos) {
    return std::unexpected(batch_arguments_invalid());
  }
  std::string line = "\"" + std::string(script) + "\"";
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(nul_in_child_data());
    if (arg.find_first_of(kCommandInterpreterSpecials) != std::string::npos ||
        (!arg.empty() && arg.back() == '\\')) {
      return std::unexpected(batch_arguments_invalid());
    }
    bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    line += ' ';
    line += quoted ? "\"" + arg + "\"" : arg;
  }
  auto wide = utf8_to_utf16(line);
  if (!wide) {
    return std::unexpected(Error::with_message(ErrorKind::InvalidInput, "text is not valid UTF-8"));
  }
  // "/c" takes the rest of the line; the outer quotes keep the script's own.
  std::u16string full = u"\"" + std::u16string(cmd) + u"\" /d /c \"" + *wide + u"\"";
  full.push_back(u'\0');
  return full;
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// What a pipe holds before its writer waits. Measured under Wine with a
// tool writing 64 MiB in 64 KiB writes and a reader taking 64 KiB a read:
// the system's default size was the slowest, every size from 64 KiB to
// 4 MiB about a quarter faster and alike. 1 MiB lets a tool run well ahead
// of a collector that is not scheduled, as the POSIX side widens a large
// output's pipe to. The size is a limit, not an allocation (only buffered
// bytes are charged), and it is fixed when the pipe is made, so every pipe
// gets it.
constexpr DWORD kPipeSize = 1024 * 1024;

// Neither end inheritable: the child's end is made so under the launch lock.
Result<Pipe> new_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, kPipeSize)) {
    return std::unexpected(Error::last_os_error());
  }
  return Pipe{UniqueHandle(read), UniqueHandle(write)};
}

std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A job of its own for the child, or none where the system refuses one (a
// job the suite runs in that may not hold another): an early end then ends
// the child alone.
UniqueHandle job_for(HANDLE process) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && !AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

// Names the child's three pipe ends as the only handles it inherits, whatever
// else of the suite is inheritable (its own standard handles, and whatever it
// inherited from its caller). Where the system takes no such list, `get` is
// null and the child inherits every inheritable handle of the suite; the
// launch lock then alone keeps other launches' pipe ends from it.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(const UniqueHandle (&ends)[3])
      : handles_{ends[0].get(), ends[1].get(), ends[2].get()} {
    SIZE_T size = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handles_[3];  // the list points here until the process is created
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// How long an early end waits for a tool, and then for what it started, to
// end after it was terminated; termination completes asynchronously.
constexpr DWORD kEndWaitMs = 10000;
constexpr DWORD kJobPollMs = 10;

}  // namespace

// Every process that can hold a run's pipes is in its tool's job: ending
// the job closes them, and a blocked read or write ends with it.
struct PipeRelease::State {};

void PipeRelease::release() const {}

Result<std::size_t> PipeEnd::read(std::span<char> buffer) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(buffer.size() < (1u << 30) ? buffer.size() : (1u << 30));
  if (!ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) {
    // The writers have all closed their ends: end of file.
    if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return std::unexpected(Error::last_os_error());
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> PipeEnd::write(std::string_view bytes) {
  DWORD put = 0;
  DWORD want = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
  if (!WriteFile(as_handle(handle_), bytes.data(), want, &put, nullptr)) {
    return std::unexpected(Error::last_os_error());
  }
  return static_cast<std::size_t>(put);
}

void PipeEnd::prefer_capacity(std::size_t) {}

Result<void> PipeEnd::close() {
  if (!is_open()) return {};
  if (!CloseHandle(as_handle(std::exchange(handle_, kClosed)))) {
    return std::unexpected(Error::last_os_error());
  }
  return {};
}

ProcessHandle::~ProcessHandle() {
  early_end_backend::untrack_tool(tracking_);
  if (job_ != kNone) CloseHandle(as_handle(job_));
  if (process_ != kNone) CloseHandle(as_handle(process_));
  if (thread_ != kNone) CloseHandle(as_handle(thread_));
}

Result<std::uint32_t> ProcessHandle::wait() {
  if (exit_code_) return *exit_code_;
  HANDLE process = as_handle(process_);
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(Error::last_os_error());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::unexpected(Error::last_os_error());
  exit_code_ = static_cast<std::uint32_t>(code);
  return *exit_code_;
}

Result<std::optional<std::uint32_t>> ProcessHandle::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  if (exit_code_) return *exit_code_;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // INFINITE is one more than the longest wait.
    const DWORD ms = left.count() <= 0          ? 0
                     : left.count() >= INFINITE ? INFINITE - 1
                                                : static_cast<DWORD>(left.count());
    const DWORD waited = WaitForSingleObject(as_handle(process_), ms);
    if (waited == WAIT_OBJECT_0) return wait();
    if (waited != WAIT_TIMEOUT) return std::unexpected(Error::last_os_error());
    if (ms != INFINITE - 1) return std::nullopt;
  }
}

// The job outlives the tool: ending it reaches what the tool started even
// after the tool itself has ended.
void ProcessHandle::end_tree() { early_end_backend::end_tool({job_, process_}); }

Result<LaunchedChild> launch(const LaunchRequest& request) {
  if (request.program.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_in_child_data());
  }
  INTAKE_ASSIGN_OR_RETURN(auto program, resolve_program(request));
  std::u16string application = program;
  Result<std::u16string> line = std::u16string();
  if (is_batch_script(application)) {
    application = system_path(GetSystemDirectoryW) + u"\\cmd.exe";
    auto script = utf16_to_utf8(program);
    if (!script) return std::unexpected(batch_arguments_invalid());
    line = batch_command_line(application, *script, request.args);
  } else {
    line = encode_command_line(request.program, request.args);
  }
  INTAKE_ASSIGN_OR_RETURN(std::u16string command_line, std::move(line));
  INTAKE_ASSIGN_OR_RETURN(auto environment,
                          encode_environment_block(windows::process_environment(), request.env,
                                                   compare_ordinal_case_blind));
  application.push_back(u'\0');

  // Made before the launch lock is taken: no end is inheritable yet, and
  // under Wine each pipe costs the server round trips that a lock held
  // longer makes the other checks' launches wait for.
  Pipe streams[3];
  for (Pipe& pipe : streams) {
    INTAKE_ASSIGN_OR_RETURN(pipe, new_pipe());
  }
  // Held while the child's pipe ends are inheritable, so that no other launch
  // hands them to its child.
  std::unique_lock<std::mutex> hold(launch_lock());
  if (!early_end_backend::tools_accepted()) {
    return std::unexpected(early_end_backend::run_is_ending());
  }
  // Declared after the lock, so that on every path they close before it is
  // released.
  UniqueHandle child_ends[3] = {std::move(streams[0].read), std::move(streams[1].write),
                                std::move(streams[2].write)};
  for (const UniqueHandle& end : child_ends) {
    if (!SetHandleInformation(end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return std::unexpected(Error::last_os_error());
    }
  }
  const InheritedHandleList inherited(child_ends);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = inherited.get() ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].get();
  startup.StartupInfo.hStdOutput = child_ends[1].get();
  startup.StartupInfo.hStdError = child_ends[2].get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION created = {};
  // Suspended until it is in its job, so that whatever it starts is in the
  // job too.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (inherited.get() ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (!CreateProcessW(as_wide(application.c_str()), as_wide(command_line.data()), nullptr, nullptr,
                      TRUE, flags, environment.data(), nullptr, &startup.StartupInfo, &created)) {
    return std::unexpected(Error::last_os_error());
  }
  UniqueHandle process(created.hProcess);
  UniqueHandle thread(created.hThread);
  UniqueHandle job = job_for(process.get());
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    Error error = Error::last_os_error();
    TerminateProcess(process.get(), 1);
    return std::unexpected(std::move(error));
  }
  for (UniqueHandle& end : child_ends) end.reset();
  const std::intptr_t job_value = job.valid() ? as_value(job.release()) : -1;
  const std::uint64_t tracking =
      early_end_backend::track_tool({job_value, as_value(process.get())});
  hold.unlock();
  return LaunchedChild{
      ProcessHandle(as_value(process.release()), as_value(thread.release()), job_value, tracking),
      PipeEnd(as_value(streams[0].write.release())), PipeEnd(as_value(streams[1].read.release())),
      PipeEnd(as_value(streams[2].read.release())), PipeRelease()};
}

namespace early_end_backend {

void end_tool(const LiveTool& tool) {
  if (tool.group == -1 || !TerminateJobObject(as_handle(tool.group), 1)) {
    TerminateProcess(as_handle(tool.process), 1);
  }
}

void await_tool(const LiveTool& tool) {
  (void)WaitForSingleObject(as_handle(tool.process), kEndWaitMs);
  if (tool.group == -1) return;
  for (DWORD waited = 0; waited < kEndWaitMs; waited += kJobPollMs) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(as_handle(tool.group), JobObjectBasicAccountingInformation,
                                   &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      return;
    }
    Sleep(kJobPollMs);
  }
}

}  // namespace early_end_backend
}  // namespace platform
