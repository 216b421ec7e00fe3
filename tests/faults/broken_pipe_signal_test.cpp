// A process that leaves SIGPIPE at its default (this test, unlike the suite,
// whose entry ignores it) feeds tools that stop reading: the write gives
// BrokenPipe and no thread ever receives the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "harness.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "suite/tool_launcher.hpp"
#include "tests/support/program.hpp"

namespace {

bool sigpipe_is_default() {
  struct sigaction current = {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

class BrokenPipeSignal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sigpipe_is_default()); }
};

// With the signal blocked by the caller, what the write raised would stay
// pending on this thread and strike as soon as the mask is lifted; the write
// must have taken it back.
TEST_F(BrokenPipeSignal, WriteToAGoneReaderLeavesNoSignalPending) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  for (bool caller_blocks : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    platform::PipeEnd end(fds[1]);
    sigset_t previous;
    if (caller_blocks) pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    auto written = end.write("bytes nobody reads");
    const bool left_pending = sigpipe_pending();
    if (caller_blocks) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_FALSE(written.has_value()) << "caller blocks: " << caller_blocks;
    EXPECT_EQ(written.error().kind(), platform::ErrorKind::BrokenPipe);
    EXPECT_FALSE(left_pending) << "caller blocks: " << caller_blocks;
  }
}

// A signal that was pending before the write is not the write's to take.
TEST_F(BrokenPipeSignal, SignalPendingBeforeTheWriteStaysPending) {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
  pthread_kill(pthread_self(), SIGPIPE);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  platform::PipeEnd end(fds[1]);
  EXPECT_FALSE(end.write("x").has_value());
  EXPECT_TRUE(sigpipe_pending());
  const timespec no_wait = {0, 0};
  EXPECT_EQ(sigtimedwait(&broken_pipe, nullptr, &no_wait), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The feeder meets a closed pipe (the input is far larger than a pipe holds
// and the tool never reads it); this process must live on to see the outcome.
TEST_F(BrokenPipeSignal, ToolThatNeverReadsItsInputDoesNotEndTheFeedingProcess) {
  suite::ToolCommand command(intake_test::program_beside_this_test("misbehaving_tool"));
  command.set_stdin(std::string(4 << 20, 'x'))
      .set_env("MISBEHAVE_SKIP_STDIN", "1")
      .set_env("MISBEHAVE_STDERR", "done");
  for (int round = 0; round < 5; ++round) {
    faults_test::Watchdog watchdog(faults_test::kChildLimit, "a tool run");
    auto outcome = suite::run_tool(command);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome.value().exit_status, 0u);
    EXPECT_EQ(outcome.value().stderr_bytes, "done");
  }
  EXPECT_FALSE(sigpipe_pending());
}

}  // namespace
