#include "suite/tool_launcher.hpp"

#include <array>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure_artefacts.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "runner/check.hpp"
#include "runner/thread.hpp"

namespace suite {
namespace {

bool interrupted(const platform::Error& error) {
  return error.kind() == platform::ErrorKind::Interrupted;
}

// Writes every byte, then closes the end so the tool sees end of file. A
// tool that stops reading early only ends the feeding.
void feed(platform::PipeEnd& end, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = end.write(bytes);
    if (!written.has_value() && interrupted(written.error())) continue;
    if (!written.has_value() || written.value() == 0) break;
    bytes.remove_prefix(written.value());
  }
  (void)end.close();
}

// Captured bytes are read into one buffer that becomes the capture. An output
// that outgrows kPieceSize is probably large: where untouched memory is free,
// that buffer is then given room for kLargeCapture at once, so the bytes are
// neither copied nor faulted in a second time. Past that room, or where room
// is charged when it is allocated, the rest goes into pieces of kPieceSize,
// joined once at the end: growing one buffer would copy the output at every
// step.
constexpr std::size_t kPieceSize = 8 * 1024 * 1024;
constexpr std::size_t kLargeCapture = std::size_t{1} << 30;
// The pipe of a large output is widened to this: fewer, longer reads, and
// fewer waits for the tool.
constexpr std::size_t kLargePipe = 1024 * 1024;
// Room left after the output, so that a failure message and the abnormal-end
// report's heading are put in front of a large output in place.
constexpr std::size_t kRoomForMessage = 64 * 1024;

// Gives `bytes` room for a large output where untouched memory costs
// nothing; false where it would be charged, or the system refuses it.
bool make_large_room(std::string& bytes) {
  if (!platform::untouched_memory_is_free()) return false;
  try {
    bytes.reserve(kLargeCapture + kRoomForMessage);
  } catch (const std::bad_alloc&) {
    return false;
  }
  platform::prefer_large_pages(bytes.data(), bytes.capacity());
  return true;
}

std::string joined(std::string first, std::vector<std::string>& pieces) {
  std::size_t size = first.size();
  for (const std::string& piece : pieces) size += piece.size();
  std::string bytes;
  bytes.reserve(size + kRoomForMessage);
  platform::prefer_large_pages(bytes.data(), bytes.capacity());
  // Each part is freed once copied, so the output is held about once.
  bytes.append(std::exchange(first, std::string()));
  for (std::string& piece : pieces) bytes.append(std::exchange(piece, std::string()));
  return bytes;
}

// Reads until every holder of the write end has closed it.
platform::Result<std::string> collect(platform::PipeEnd& end) {
  std::string bytes;
  std::vector<std::string> pieces;
  std::size_t room = kPieceSize;  // what `bytes`, then the newest piece, may hold
  const auto filling = [&]() -> std::string& { return pieces.empty() ? bytes : pieces.back(); };
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = end.read(buffer);
    if (!got.has_value()) {
      if (interrupted(got.error())) continue;
      return std::unexpected(std::move(got).error());
    }
    if (got.value() == 0) break;
    if (filling().size() + got.value() > room) {
      const bool just_became_large = pieces.empty() && room == kPieceSize;
      if (just_became_large) end.prefer_capacity(kLargePipe);
      if (just_became_large && make_large_room(bytes)) {
        room = kLargeCapture;
      } else {
        pieces.emplace_back().reserve(kPieceSize);
        platform::prefer_large_pages(pieces.back().data(), kPieceSize);
        room = kPieceSize;
      }
    }
    filling().append(buffer.data(), got.value());
  }
  if (pieces.empty()) return bytes;
  return joined(std::move(bytes), pieces);
}

template <class F>
auto start_thread(F body) {
  auto handle = runner::spawn_thread(std::move(body));
  if (!handle.has_value()) runner::fail("failed to spawn thread: " + handle.error().debug());
  return std::move(handle).value();
}

std::string capture_of(runner::JoinHandle<platform::Result<std::string>>& collector) {
  platform::Result<std::string> bytes = runner::expect_ok(collector.join());
  return bytes.has_value() ? std::move(bytes).value() : std::string();
}

platform::Result<ToolOutcome> launch_and_collect(const ToolCommand& command) {
  INTAKE_ASSIGN_OR_RETURN(auto launched,
                          platform::launch({command.program(), command.args(), command.env()}));
  platform::LaunchedChild child = std::move(launched);

  using Feeder = runner::JoinHandle<void>;
  std::optional<Feeder> feeder;
  if (const auto& bytes = command.stdin_bytes()) {
    feeder.emplace(start_thread(
        [end = std::move(child.stdin_end), bytes = *bytes]() mutable { feed(end, bytes); }));
  }
  auto stdout_collector =
      start_thread([end = std::move(child.stdout_end)]() mutable { return collect(end); });
  auto stderr_collector =
      start_thread([end = std::move(child.stderr_end)]() mutable { return collect(end); });

  if (feeder) {
    runner::expect_ok(feeder->join());
  } else {
    (void)child.stdin_end.close();
  }
  INTAKE_ASSIGN_OR_RETURN(const std::uint32_t exit_status, child.process.wait());

  ToolOutcome outcome;
  outcome.exit_status = exit_status;
  outcome.stdout_bytes = capture_of(stdout_collector);
  outcome.stderr_bytes = capture_of(stderr_collector);
  return outcome;
}

}  // namespace

platform::Result<ToolOutcome> run_tool(const ToolCommand& command) {
  const auto start = std::chrono::steady_clock::now();
  platform::Result<ToolOutcome> result = launch_and_collect(command);
  record_tool_run(command, result, std::chrono::steady_clock::now() - start);
  return result;
}

ToolOutcome run_tool_or_fail(const ToolCommand& command, std::string_view tool_name,
                             std::source_location where) {
  auto outcome = run_tool(command);
  if (!outcome.has_value()) {
    runner::fail("spawn " + std::string(tool_name) + ": " + outcome.error().debug(), where);
  }
  return std::move(outcome).value();
}

}  // namespace suite
