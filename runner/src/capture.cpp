// Capture routing. What is captured: everything written through std::cout,
// std::cerr and std::clog (their stream buffers are replaced by routing ones)
// and through print_out / print_err. What is not: C stdio (printf, fwrite to
// stdout), direct writes to the standard handles or descriptors, and the
// output of child processes. Those bypass the C++ stream buffers, and the
// process has one set of standard handles shared by every thread, so there
// is no per-thread place to redirect them to.
#include "runner/internal/capture.hpp"

#include <exception>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

#include "platform/console.hpp"
#include "platform/thread_slot.hpp"
#include "thread.hpp"

namespace runner {

namespace {

using ScopeSlot = platform::ThreadSlot<const CaptureScope>;

bool route(platform::StdStream stream, std::string_view bytes) {
  const CaptureScope* innermost_scope = ScopeSlot::get();
  if (CaptureBuffer* buffer = innermost_scope ? innermost_scope->buffer().get() : nullptr) {
    buffer->append(bytes);
    return true;
  }
  return platform::write_stream(stream, bytes).has_value();
}

// Unbuffered on purpose: std::cout is shared by all threads, so a put area
// would mix their bytes; each write is routed at once by the writing thread.
class RoutingStreamBuf final : public std::streambuf {
 public:
  explicit RoutingStreamBuf(platform::StdStream stream) : stream_(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return route(stream_, std::string_view(&byte, 1)) ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count <= 0) return 0;
    return route(stream_, std::string_view(bytes, static_cast<std::size_t>(count))) ? count : 0;
  }

 private:
  platform::StdStream stream_;
};

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.append(bytes);
}

void CaptureBuffer::append(std::string&& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_.empty()) {
    bytes_ = std::move(bytes);
  } else {
    bytes_.append(bytes);
  }
}

std::string CaptureBuffer::contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::string CaptureBuffer::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(bytes_, std::string());
}

std::shared_ptr<CaptureBuffer> current_capture() {
  const CaptureScope* innermost_scope = ScopeSlot::get();
  return innermost_scope ? innermost_scope->buffer() : nullptr;
}

CaptureScope::CaptureScope(std::shared_ptr<CaptureBuffer> buffer)
    : buffer_(std::move(buffer)), previous_(ScopeSlot::install(this)) {}

CaptureScope::~CaptureScope() { ScopeSlot::uninstall(this, previous_); }

void print_out(std::string_view text) { route(platform::StdStream::Out, text); }

void print_err(std::string_view text) { route(platform::StdStream::Err, text); }

void install_capturing_streams() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never freed: detached worker threads may still write while the
    // process exits, after static objects are gone.
    auto* out = new RoutingStreamBuf(platform::StdStream::Out);
    auto* err = new RoutingStreamBuf(platform::StdStream::Err);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    std::set_terminate(end_process_abnormally);
  });
}

}  // namespace runner
