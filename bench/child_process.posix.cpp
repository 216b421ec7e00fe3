#include "child_process.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace bench {

namespace {

// Close-on-exec keeps the pipe ends out of children started later: one holding a copy of another's
// stdin write end would hold back its end of file. The dup2 copies on 0, 1 and 2 lose the flag, so
// the child keeps those.
void check_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe");
}

// The parent's environment with the overrides applied.
std::vector<std::string> child_environment(const Spawn& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    bool overridden = false;
    for (const auto& [name, value] : spec.env_overrides) {
      // The "=" is part of the comparison, so an override of HOME drops "HOME=/x" but keeps
      // "HOMEPAGE=/x".
      overridden = overridden || text.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!overridden) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : spec.env_overrides) entries.push_back(name + "=" + value);
  return entries;
}

double milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// The result points into the given strings, which must outlive it unchanged; the null pointer
// marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

Child spawn(const Spawn& spec) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = -1;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (spec.pipes) {
    check_pipe(in);
    check_pipe(out);
    check_pipe(err);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  // posix_spawn does not search PATH, so the first word must be a path to the program.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    die("spawn " + spec.argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  Child child;
  child.process = pid;
  if (spec.pipes) {
    // While the parent still held out[1] or err[1], drain would never see end of file on those
    // pipes.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.stdin_end = in[1];
    child.stdout_end = out[0];
    child.stderr_end = err[0];
  }
  return child;
}

void feed(Child& child, const std::string& bytes) {
  const int fd = static_cast<int>(child.stdin_end);
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from what is done.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  child.stdin_end = -1;
}

std::size_t drain(std::vector<Child>& children) {
  std::vector<pollfd> open;
  for (Child& child : children) {
    open.push_back({static_cast<int>(child.stdout_end), POLLIN, 0});
    open.push_back({static_cast<int>(child.stderr_end), POLLIN, 0});
  }
  static char buffer[1 << 16];
  std::size_t total = 0;
  while (!open.empty()) {
    if (poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    // Walking from the back means an erase shifts only entries already handled in this pass.
    for (std::size_t i = open.size(); i-- > 0;) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is
      // dropped.
      if (open[i].revents == 0) continue;
      ssize_t n = read(open[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        total += static_cast<std::size_t>(n);
        continue;
      }
      close(open[i].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (Child& child : children) child.stdout_end = child.stderr_end = -1;
  return total;
}

Finished wait_for(const Child& child) {
  int status = 0;
  rusage usage{};
  // This reaps the child, so it can be called once per child.
  while (wait4(static_cast<pid_t>(child.process), &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait");
  }
  Finished finished;
  // An exit with 3 gives 3; a child killed by signal 9 gives 137.
  finished.exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : -1;
  finished.cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
  // Linux reports ru_maxrss in KiB: 20480 becomes 20 MiB.
  finished.max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return finished;
}

std::string make_scratch_directory() {
  char pattern[] = "/tmp/.tmpXXXXXX";
  if (!mkdtemp(pattern)) die("mkdtemp");
  return pattern;
}

void remove_tree(const std::string& path) {
  // Depth-first order empties each directory before it is removed, and FTW_PHYS removes symbolic
  // links without following them.
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) die("create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Closing flushes the buffered bytes, so a write error may first show here.
  if (std::fclose(file) != 0) die("write " + path);
}

void make_directory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) die("mkdir " + path);
}

std::string own_directory() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) die("readlink /proc/self/exe");
  // readlink adds no terminator; its count sets the length.
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace bench
