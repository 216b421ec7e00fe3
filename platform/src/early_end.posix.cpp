#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "early_end_backend.hpp"
#include "platform/thread.hpp"

namespace platform::early_end_backend {
namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kCount = sizeof kInterruptions / sizeof kInterruptions[0];
constexpr std::size_t kWatcherStack = 256 * 1024;

// The handler only hands the signal's number through this pipe to a thread
// that waits on its other end, where the early end runs outside the signal's
// context. The pipe and that thread stay for the rest of the process once
// made, so the handler never writes to a descriptor that was closed (and
// perhaps reused). The write end does not block: a signal that finds the
// pipe full is one of many already on their way.
std::atomic<int> interruption_pipe{-1};

// The dispositions before the watching began, under the watch count's lock.
struct sigaction previous[kCount];
bool handled[kCount] = {};

void on_interruption(int signal) {
  // Another interruption while the first one's early end is under way: the
  // process ends now, saying what that early end had yet to remove.
  if (const char* left = interrupted_again_line()) {
    (void)!::write(STDERR_FILENO, left, std::strlen(left));
    finish_interruption(signal);
  }
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(interruption_pipe.load(), &number, 1);
  errno = saved;
}

void watch_interruptions(void* read_end) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(read_end));
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(fd, &number, 1);
    if (got == 1) end_by_interruption(number);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

// False when the pipe or the thread cannot be made: interruptions then end
// the process at once, as they would without the watch.
bool make_watcher() {
  if (interruption_pipe.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  auto thread = OsThread::start(kWatcherStack, watch_interruptions,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(fds[0])));
  if (!thread.has_value()) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  thread.value().detach();
  interruption_pipe.store(fds[1]);
  return true;
}

}  // namespace

void start_watching() {
  if (!make_watcher()) return;
  for (std::size_t i = 0; i < kCount; ++i) {
    struct sigaction action = {};
    action.sa_handler = on_interruption;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    handled[i] = ::sigaction(kInterruptions[i], nullptr, &previous[i]) == 0 &&
                 previous[i].sa_handler != SIG_IGN &&
                 ::sigaction(kInterruptions[i], &action, nullptr) == 0;
  }
}

void stop_watching() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (handled[i]) (void)::sigaction(kInterruptions[i], &previous[i], nullptr);
    handled[i] = false;
  }
}

// Raised again on this thread, unblocked, with the default action, which
// ends the process; the exit below only makes sure the process ends. Safe in
// a signal handler.
void finish_interruption(int signal) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace platform::early_end_backend
