#include "abnormal_end.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/backtrace.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "runner/internal/capture.hpp"

namespace runner {

namespace {

std::string backtrace_hint() {
  return "note: set the environment variable " + std::string(kBacktraceVariable) +
         "=1 to show a stack backtrace\n";
}

// A report up to this size is composed here; a longer one is built around
// its message in the message's own storage. Either goes out in one write;
// the backtrace or its hint is a write of its own after the report.
constexpr std::size_t kReportBufferSize = 512;

std::atomic<bool> first_report_written{false};

std::mutex& standard_error_report_lock() {
  static std::mutex lock;
  return lock;
}

// Where a report goes: the thread's capture buffer, or standard error.
struct CaptureSink {
  CaptureBuffer& buffer;
  void operator()(std::string_view bytes) { buffer.append(bytes); }
  void operator()(std::string&& bytes) { buffer.append(std::move(bytes)); }
};

struct StandardErrorSink {
  // A report that cannot be written has nowhere else to go.
  void operator()(std::string_view bytes) { (void)platform::write_stderr(bytes); }
};

template <class Sink>
void write_report(Sink&& sink, std::string_view thread_name, std::uint64_t thread_id,
                  const FailureLocation& location, std::string message) {
  const std::string id = std::to_string(thread_id);
  const std::string line = std::to_string(location.line);
  const std::string column = std::to_string(location.column);
  const std::array<std::string_view, 11> heading = {
      "\nthread '", thread_name, "' (",  id,    ") panicked at ", location.file, ":",
      line,         ":",         column, ":\n"};
  std::string tail;
  if (backtraces_requested()) {
    tail = platform::stack_backtrace();
  } else if (!first_report_written.exchange(true)) {
    tail = backtrace_hint();
  }

  std::size_t heading_size = 0;
  for (std::string_view piece : heading) heading_size += piece.size();
  if (heading_size + message.size() + 1 <= kReportBufferSize) {
    char buffer[kReportBufferSize];
    std::size_t used = 0;
    for (std::string_view piece : heading) {
      std::memcpy(buffer + used, piece.data(), piece.size());
      used += piece.size();
    }
    std::memcpy(buffer + used, message.data(), message.size());
    used += message.size();
    buffer[used++] = '\n';
    sink(std::string_view(buffer, used));
  } else {
    // A long message (a tool's whole output, say) is not copied again: the
    // report is built around it in its own storage.
    std::string head;
    head.reserve(heading_size);
    for (std::string_view piece : heading) head += piece;
    message.insert(0, head);
    message += '\n';
    sink(std::move(message));
  }
  if (!tail.empty()) sink(tail);
}

}  // namespace

bool backtraces_requested() {
  if (!platform::env_present(kBacktraceVariable)) return false;
  return platform::env_text(kBacktraceVariable) != std::optional<std::string>("0");
}

void write_abnormal_end_report(std::string_view thread_name, std::uint64_t thread_id,
                               const FailureLocation& location, std::string message) {
  if (std::shared_ptr<CaptureBuffer> capture = current_capture()) {
    write_report(CaptureSink{*capture}, thread_name, thread_id, location, std::move(message));
    return;
  }
  std::lock_guard<std::mutex> guard(standard_error_report_lock());
  write_report(StandardErrorSink{}, thread_name, thread_id, location, std::move(message));
}

}  // namespace runner
