#include "runner/src/log_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "runner/src/console_report.hpp"
#include "support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using runner::CheckOutcome;

// These descriptors live at namespace scope because finished() stores their address, not a copy.
const runner::CheckDescriptor kMessageFile =
    runner::check("message_file_body_accepted", reports_test::no_op_check, "t.cpp", {67, 4});
const runner::CheckDescriptor kPositional =
    runner::check("positional_mangled_body_rejected", reports_test::no_op_check, "t.cpp", {98, 4});
const runner::CheckDescriptor kStdin =
    runner::check("stdin_body_accepted", reports_test::no_op_check, "t.cpp", {42, 4});

// Leaves elapsed and note unset, so the expected log lines carry no time. The descriptor passed in
// must outlive the result, which keeps a pointer to it.
runner::CompletedCheck finished(const runner::CheckDescriptor& check, CheckOutcome outcome) {
  runner::CompletedCheck completed;
  completed.descriptor = &check;
  completed.outcome = outcome;
  // Non-empty on purpose: the exact comparisons of the file would fail if the log wrote it.
  completed.captured_output = "output never reaches the log\n";
  return completed;
}

class LogFileTest : public testing::Test {
 protected:
  // Locals of the test body, the open log among them, are destroyed before this runs. Removing a
  // file that does not exist returns false without throwing, so a test that creates nothing also
  // ends cleanly.
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ = reports_test::scratch_path("log_file");
};

TEST_F(LogFileTest, CreatingEmptiesAnExistingFile) {
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // create opens the path.
  std::ofstream(path_, std::ios::binary) << "left over from an earlier run\n";
  auto log = runner::LogFile::create(path_.string());
  ASSERT_TRUE(log.has_value()) << log.error().debug();
  EXPECT_EQ(reports_test::file_content(path_), "");
}

TEST_F(LogFileTest, OneLinePerFinishedCheckInArrivalOrder) {
  auto log = runner::LogFile::create(path_.string());
  ASSERT_TRUE(log.has_value()) << log.error().debug();
  ASSERT_TRUE(log.value().write_result(finished(kMessageFile, CheckOutcome::Passed)).has_value());
  ASSERT_TRUE(log.value().write_result(finished(kPositional, CheckOutcome::Passed)).has_value());
  ASSERT_TRUE(log.value().write_result(finished(kStdin, CheckOutcome::Failed)).has_value());
  // Read while the file is still open: every line is on disk once written.
  EXPECT_EQ(reports_test::file_content(path_),
            "ok message_file_body_accepted\nok positional_mangled_body_rejected\n"
            "failed stdin_body_accepted\n");
}

TEST_F(LogFileTest, OneLinePerListedCheck) {
  auto log = runner::LogFile::create(path_.string());
  ASSERT_TRUE(log.has_value()) << log.error().debug();
  for (const auto* check : {&kMessageFile, &kPositional, &kStdin}) {
    ASSERT_TRUE(log.value().write_listed("test", check->name).has_value());
  }
  // The first word of the line comes from the caller, here a benchmark instead of a test.
  ASSERT_TRUE(log.value().write_listed("benchmark", "b").has_value());
  EXPECT_EQ(reports_test::file_content(path_),
            "test message_file_body_accepted\ntest positional_mangled_body_rejected\n"
            "test stdin_body_accepted\nbenchmark b\n");
}

TEST_F(LogFileTest, PathInMissingDirectoryIsTheSystemsNotFound) {
  // Nothing creates the "_missing" directory, so create must fail rather than make it.
  const auto missing = path_.parent_path() / (path_.stem().string() + "_missing") / "run.log";
  auto log = runner::LogFile::create(missing.string());
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().kind(), platform::ErrorKind::NotFound) << log.error().debug();
#ifdef _WIN32
  // Windows has separate codes for a missing directory and a missing file; POSIX reports ENOENT
  // for both.
  const int missing_path = ERROR_PATH_NOT_FOUND;
#else
  const int missing_path = ENOENT;
#endif
  EXPECT_EQ(log.error().raw_os_error(), missing_path) << log.error().debug();
  // Equal debug text shows that the error is the bare system one, with no wording added by the
  // log.
  EXPECT_EQ(log.error().debug(), platform::Error::os(missing_path).debug());
}

// Names arrive as UTF-8; on Windows a narrow open would garble them through
// the ANSI code page.
TEST(LogFileName, NonAsciiNameIsKept) {
  std::filesystem::path path = reports_test::scratch_path("log_file");
  path.replace_filename(path.stem().u8string() + u8"_r\u00e9sum\u00e9.log");
  const std::u8string utf8 = path.u8string();
  {
    // Copies the char8_t units one by one into a plain string, which keeps the UTF-8 bytes
    // unchanged. The block closes the log before the file is read and removed.
    auto log = runner::LogFile::create(std::string(utf8.begin(), utf8.end()));
    ASSERT_TRUE(log.has_value()) << log.error().debug();
    ASSERT_TRUE(log.value().write_listed("test", "t").has_value());
  }
  EXPECT_EQ(reports_test::file_content(path), "test t\n");
  std::filesystem::remove(path);
}

// The log line and the timed console line write the same number of seconds
// with three decimals, so they round alike. The durations lie where the
// double of whole seconds plus nanoseconds / 1e9 falls on the other side of
// a half than the double of all nanoseconds / 1e9 (2.28249999... against
// 2.28250000...2).
TEST_F(LogFileTest, TheLogAndTheTimedConsoleLineRoundAlike) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::string seconds;
  };
  const Case cases[] = {
      {std::chrono::nanoseconds(2'282'500'000), "2.282"},
      {std::chrono::nanoseconds(999'999'999), "1.000"},
      {std::chrono::nanoseconds(12'340'000'000), "12.340"},
      {std::chrono::nanoseconds(499'999'999), "0.500"},
  };
  runner::FormSettings settings;
  settings.time_limits = runner::TimeThresholds{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    runner::CompletedCheck check = finished(kStdin, CheckOutcome::Passed);
    check.elapsed = c.elapsed;
    {
      auto log = runner::LogFile::create(path_.string());
      ASSERT_TRUE(log.has_value()) << log.error().debug();
      ASSERT_TRUE(log.value().write_result(check).has_value());
    }
    EXPECT_EQ(reports_test::file_content(path_), "ok stdin_body_accepted <" + c.seconds + "s>\n");

    reports_test::WriteLog console;
    auto form =
        runner::make_console_report(runner::ConsoleForm::Pretty, settings,
                                    {reports_test::recording_writer(console), std::nullopt});
    runner::RunState state;
    ASSERT_TRUE(form->check_handed_to_worker(kStdin).has_value());
    ASSERT_TRUE(form->check_finished(check, state).has_value());
    EXPECT_EQ(console.joined(), "test stdin_body_accepted ... ok <" + c.seconds + "s>\n");
  }
}

TEST(LogFileWrite, RefusedWriteIsReturned) {
#ifdef _WIN32
  // A pipe whose reader has gone accepts opening and refuses writes.
  const std::wstring name = L"\\\\.\\pipe\\intake_log_" + std::to_wstring(GetCurrentProcessId());
  // Inbound means that this end reads and the log, as client, writes. The process id keeps runs in
  // parallel from sharing a name.
  HANDLE reader = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                   0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  auto log = runner::LogFile::create(std::string(name.begin(), name.end()));
  ASSERT_TRUE(log.has_value()) << log.error().debug();
  // Must come after create: opening needs the pipe to exist, and the write needs its reader gone.
  CloseHandle(reader);
  const auto written = log.value().write_result(finished(kStdin, CheckOutcome::Passed));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), platform::ErrorKind::BrokenPipe) << written.error().debug();
#else
  // Linux's /dev/full opens normally but fails writes with "no space left", which is the
  // StorageFull expected below.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  auto log = runner::LogFile::create("/dev/full");
  ASSERT_TRUE(log.has_value()) << log.error().debug();
  const auto written = log.value().write_result(finished(kStdin, CheckOutcome::Passed));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), platform::ErrorKind::StorageFull) << written.error().debug();
#endif
}

}  // namespace
