#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "command_line_rules.hpp"
#include "early_end_backend.hpp"
#include "launch_lock.hpp"
#include "platform/text.hpp"
#include "posix/descriptor.hpp"

extern char** environ;

namespace platform {

// A pipe that becomes readable when the run's pipes are released; both ends
// close-on-exec, and the write end never blocks.
struct PipeRelease::State {
  posix::UniqueFd readable;
  posix::UniqueFd write;
};

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string_view> override_of(std::span<const EnvOverride> env,
                                            std::string_view name) {
  for (const EnvOverride& var : env) {
    if (var.name == name) return var.value;
  }
  return std::nullopt;
}

// A program text with a slash is a path and used as it is; a bare name is
// searched in the command's PATH override, then in the suite's PATH.
Result<std::string> resolve_program(const LaunchRequest& request) {
  std::string program(request.program);
  if (program.find('/') != std::string::npos) return program;
  if (!program.empty()) {
    std::vector<std::string_view> path_lists;
    if (auto path = override_of(request.env, "PATH")) path_lists.push_back(*path);
    if (const char* path = std::getenv("PATH")) path_lists.push_back(path);
    for (std::string_view list : path_lists) {
      for (const std::string& dir : split_at(list, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
      }
    }
  }
  return std::unexpected(Error::os(ENOENT));
}

// The suite's environment with the overrides applied; names are exact.
std::vector<std::string> child_environment(std::span<const EnvOverride> overrides) {
  std::vector<std::string> entries;
  std::vector<bool> applied(overrides.size(), false);
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=', 1);
    std::string_view name = text.substr(0, eq);
    std::size_t i = 0;
    for (; i < overrides.size(); ++i) {
      if (overrides[i].name == name) break;
    }
    if (i == overrides.size()) {
      entries.emplace_back(text);
    } else if (!applied[i]) {
      entries.push_back(overrides[i].name + "=" + overrides[i].value);
      applied[i] = true;
    }
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (!applied[i]) entries.push_back(overrides[i].name + "=" + overrides[i].value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

using posix::UniqueFd;

// glibc closes every descriptor from a number on in the child itself;
// elsewhere the child is told to close each that would survive the exec.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define INTAKE_SPAWN_CLOSES_FROM 1
#else
#define INTAKE_SPAWN_CLOSES_FROM 0
// Descriptors from 3 on without close-on-exec: what the suite inherited from
// its caller, as the suite opens everything of its own close-on-exec.
std::vector<int> descriptors_kept_across_exec() {
  std::vector<int> kept;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < limit; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) kept.push_back(fd);
  }
  return kept;
}
#endif

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> new_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::last_os_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Result<PipeRelease> new_pipe_release() {
  INTAKE_ASSIGN_OR_RETURN(Pipe pipe, new_pipe());
  if (!set_nonblocking(pipe.write.get())) return std::unexpected(Error::last_os_error());
  return PipeRelease(std::make_shared<const PipeRelease::State>(
      PipeRelease::State{std::move(pipe.read), std::move(pipe.write)}));
}

// Waits until `fd` is ready for `events` (or has hung up) or `release` is
// released; true for the release, which wins when both hold.
Result<bool> await_ready(int fd, short events, const PipeRelease& release) {
  pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  if (const PipeRelease::State* state = release.state()) fds[1].fd = state->readable.get();
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return std::unexpected(Error::last_os_error());
  }
  return (fds[1].revents & POLLIN) != 0;
}

// Whether the child has ended, or ends before `deadline`; it stays a
// zombie, so that its pid and group id stay its own until wait() reaps it.
// Polled, in pauses that grow to kLongestPause: the waits that need a
// deadline come after the tool's pipes have closed, when it has mostly
// ended already, or during the short grace of an end.
Result<bool> ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kLongestPause{50};
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::last_os_error());
    }
    if (info.si_pid != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
  }
}

// A write to a pipe whose reader is gone raises SIGPIPE at the writing thread,
// which ends a process that has not ignored it. The signal is blocked around
// the write and the one the write raised is taken back before the mask is
// restored, so the caller gets EPIPE and no thread ever receives the signal.
// A write that the reader's end cuts short returns its partial count and still
// raises the signal, so what decides is whether one is pending now. One that
// was pending before is left alone.
Result<std::size_t> write_once(int fd, std::string_view bytes) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int write_error = errno;
  sigpending(&pending);
  if (!pending_before && sigismember(&pending, SIGPIPE) == 1) {
    const timespec no_wait = {0, 0};
    while (sigtimedwait(&broken_pipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (n < 0) return std::unexpected(Error::os(write_error));
  return static_cast<std::size_t>(n);
}

// The child's standard streams are the pipes' child ends and it holds no other
// descriptor: those the suite inherited from its caller without close-on-exec
// are closed in the child. Its SIGPIPE is back to the default and its signal
// mask empty: an ignored SIGPIPE and a blocked mask would otherwise pass on
// to the tool. The child leads a process group of its own (set in the child
// before it runs the program), so that an early end reaches what the tool
// starts too; the tool keeps the suite's session and terminal, and a Ctrl+C
// there signals the suite, whose early end then ends the groups. posix_spawn
// starts the child without copying the suite's address space, which a fork
// would mark copy-on-write under every running thread.
class SpawnSetup {
 public:
  explicit SpawnSetup(const Pipe (&streams)[3]) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    const int child_ends[3] = {streams[0].read.get(), streams[1].write.get(),
                               streams[2].write.get()};
    // A dup2 onto itself clears close-on-exec.
    for (int target = 0; target < 3; ++target) {
      posix_spawn_file_actions_adddup2(&actions_, child_ends[target], target);
    }
#if INTAKE_SPAWN_CLOSES_FROM
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#else
    for (int fd : descriptors_kept_across_exec()) posix_spawn_file_actions_addclose(&actions_, fd);
#endif
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

void PipeRelease::release() const {
  if (state_) (void)::write(state_->write.get(), "", 1);
}

// A launch's ends do not block (see launch): a read that finds the pipe
// empty waits for it or for the release.
Result<std::size_t> PipeEnd::read(std::span<char> buffer) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN) return std::unexpected(Error::last_os_error());
    INTAKE_ASSIGN_OR_RETURN(const bool released, await_ready(fd, POLLIN, release_));
    if (released) return std::size_t{0};
  }
}

void PipeEnd::prefer_capacity(std::size_t bytes) {
#if defined(F_SETPIPE_SZ)
  (void)fcntl(static_cast<int>(handle_), F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

// A write that finds the pipe full waits for room or for the release.
Result<std::size_t> PipeEnd::write(std::string_view bytes) {
  for (;;) {
    auto written = write_once(static_cast<int>(handle_), bytes);
    if (written || written.error().raw_os_error() != EAGAIN) return written;
    INTAKE_ASSIGN_OR_RETURN(const bool released,
                            await_ready(static_cast<int>(handle_), POLLOUT, release_));
    if (released) return std::unexpected(Error::os(EPIPE));
  }
}

Result<void> PipeEnd::close() {
  if (!is_open()) return {};
  int fd = static_cast<int>(std::exchange(handle_, kClosed));
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(Error::last_os_error());
  return {};
}

ProcessHandle::~ProcessHandle() { early_end_backend::untrack_tool(tracking_); }

Result<std::optional<std::uint32_t>> ProcessHandle::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  if (exit_code_) return *exit_code_;
  if (process_ == kNone) return std::unexpected(Error::from_kind(ErrorKind::InvalidInput));
  INTAKE_ASSIGN_OR_RETURN(const bool ended, ends_by(static_cast<pid_t>(process_), deadline));
  if (!ended) return std::nullopt;
  return wait();
}

void ProcessHandle::end_tree() {
  if (exit_code_ || process_ == kNone) return;
  const auto pid = static_cast<pid_t>(process_);
  (void)::kill(-pid, SIGTERM);
  (void)ends_by(pid, std::chrono::steady_clock::now() + kEndGrace);
  // The rest of the group may outlive the child; the child, not yet reaped,
  // keeps the group's id from being reused.
  (void)::kill(-pid, SIGKILL);
}

Result<std::uint32_t> ProcessHandle::wait() {
  if (exit_code_) return *exit_code_;
  // After a reap the pid may belong to another process, and -1 to any child.
  if (process_ == kNone) return std::unexpected(Error::from_kind(ErrorKind::InvalidInput));
  int status = 0;
  pid_t pid = static_cast<pid_t>(process_);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::last_os_error());
  }
  process_ = kNone;
  exit_code_ = static_cast<std::uint32_t>(WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                              : WEXITSTATUS(status));
  return *exit_code_;
}

Result<LaunchedChild> launch(const LaunchRequest& request) {
  if (has_nul(request.program)) return std::unexpected(nul_in_child_data());
  std::vector<std::string> argv_texts{std::string(request.program)};
  for (const std::string& arg : request.args) {
    if (has_nul(arg)) return std::unexpected(nul_in_child_data());
    argv_texts.push_back(arg);
  }
  for (const EnvOverride& var : request.env) {
    if (has_nul(var.name) || has_nul(var.value)) return std::unexpected(nul_in_child_data());
  }
  INTAKE_ASSIGN_OR_RETURN(auto path, resolve_program(request));
  std::vector<std::string> env_texts = child_environment(request.env);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  INTAKE_ASSIGN_OR_RETURN(PipeRelease release, new_pipe_release());
  Pipe streams[3];
  pid_t pid;
  std::uint64_t tracking = 0;
  {
    std::lock_guard<std::mutex> hold(launch_lock());
    if (!early_end_backend::tools_accepted()) {
      return std::unexpected(early_end_backend::run_is_ending());
    }
    for (Pipe& pipe : streams) {
      INTAKE_ASSIGN_OR_RETURN(auto created, new_pipe());
      pipe = std::move(created);
    }
    // The suite's ends do not block, so that a read or write can wait for
    // the release too; the flag is the suite's side's alone.
    for (int fd : {streams[0].write.get(), streams[1].read.get(), streams[2].read.get()}) {
      if (!set_nonblocking(fd)) return std::unexpected(Error::last_os_error());
    }
    const SpawnSetup setup(streams);
    // A failed exec is the result; the child it leaves is already reaped.
    const int spawn_error = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(),
                                        argv.data(), envp.data());
    streams[0].read.reset();
    streams[1].write.reset();
    streams[2].write.reset();
    if (spawn_error != 0) return std::unexpected(Error::os(spawn_error));
    tracking = early_end_backend::track_tool({pid, pid});
  }
  return LaunchedChild{ProcessHandle(pid, -1, -1, tracking),
                       PipeEnd(streams[0].write.release(), release),
                       PipeEnd(streams[1].read.release(), release),
                       PipeEnd(streams[2].read.release(), release), release};
}

namespace early_end_backend {

namespace {

// Long enough for any process that was killed to finish the call it was in;
// one stuck in the system for longer is not waited for.
constexpr auto kGroupEndWait = std::chrono::seconds(10);
constexpr auto kGroupPoll = std::chrono::milliseconds(1);

// A process as /proc/<pid>/stat shows it, or nothing when it is gone.
struct ProcessState {
  char state;
  long group;
  long threads;
};

std::optional<ProcessState> process_state(const char* pid) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  // The fields after the name, which is in parentheses and may hold any
  // byte, blanks and parentheses too: the state first, the group third and
  // the thread count eighteenth.
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  const std::vector<std::string> fields = split_at(text.substr(name_end + 2), ' ');
  if (fields.size() < 18 || fields[0].size() != 1) return std::nullopt;
  return ProcessState{fields[0][0], std::atol(fields[2].c_str()), std::atol(fields[17].c_str())};
}

// Whether a process of the group still runs: one that /proc lists and that
// is no zombie, or a zombie whose other threads still run. A zombie writes
// nothing more, and may stay one for a while: the tool until the launching
// thread reaps it, an orphan until its new parent does. Without /proc
// nothing tells the two apart, and the tool's own end has to do.
bool group_still_runs(pid_t group) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return false;
  bool runs = false;
  while (const dirent* entry = ::readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::optional<ProcessState> process = process_state(entry->d_name);
    if (!process || process->group != group) continue;
    const bool ended = process->state == 'Z' || process->state == 'X';
    if (!ended || process->threads > 1) {
      runs = true;
      break;
    }
  }
  ::closedir(processes);
  return runs;
}

}  // namespace

void end_tool(const LiveTool& tool) { (void)::kill(-static_cast<pid_t>(tool.group), SIGKILL); }

// Not reaped (WNOWAIT): the launching thread's wait does that. Once it has,
// the pid is no longer this process's child and the wait ends at once. The
// rest of the group was killed with the tool but may still be finishing a
// call (a folder made in the home) after the tool has gone.
void await_tool(const LiveTool& tool) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(tool.process), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  const auto until = std::chrono::steady_clock::now() + kGroupEndWait;
  while (group_still_runs(static_cast<pid_t>(tool.group)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kGroupPoll);
  }
}

}  // namespace early_end_backend
}  // namespace platform
