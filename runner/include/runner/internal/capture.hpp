// Not for users: included by the runner's public templates; its contents may change.
// Per-thread output capture. While a check runs with capture on, its thread
// (and every thread it starts through spawn_thread) appends what it writes
// through std::cout, std::cerr, std::clog and the runner's print functions to
// one CaptureBuffer, in order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  // The same for bytes the caller gives up: an empty buffer takes them over
  // without copying (a failure message can carry a tool's whole output).
  void append(std::string&& bytes);
  std::string contents() const;
  // The contents, leaving the buffer empty.
  std::string take();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// The buffer installed on the calling thread, or null.
std::shared_ptr<CaptureBuffer> current_capture();

// Installs a buffer (or none) on the calling thread for the scope's lifetime.
// The scope owns the installed buffer; the thread's platform::ThreadSlot only
// points at the scope.
class CaptureScope {
 public:
  explicit CaptureScope(std::shared_ptr<CaptureBuffer> buffer);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

  const std::shared_ptr<CaptureBuffer>& buffer() const { return buffer_; }

 private:
  std::shared_ptr<CaptureBuffer> buffer_;
  const CaptureScope* previous_;
};

// The runner's print functions: to the calling thread's capture buffer when
// one is installed, else straight to the process's standard output / error.
void print_out(std::string_view text);
void print_err(std::string_view text);

// Routes std::cout, std::cerr and std::clog through the capture, and makes
// a failure that cannot be caught at a check's boundary write the thread's
// captured output before its report (end_process_abnormally); done once by
// the runner's entry before any check starts.
void install_capturing_streams();

}  // namespace runner
