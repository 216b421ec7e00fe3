// Walks the stack with dbghelp from the point of the call; the frames of the
// report machinery itself therefore lead the list.
#include "platform/backtrace.hpp"

// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// dbghelp is single-threaded: every use is serialised, and the symbol
// handler is set up once for the process.
std::mutex& dbghelp_lock() {
  static std::mutex lock;
  return lock;
}

bool symbols_ready() {
  static const bool ready = [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

std::string frame_name(HANDLE process, DWORD64 address, bool have_symbols) {
  char address_text[32];
  std::snprintf(address_text, sizeof address_text, "0x%llx",
                static_cast<unsigned long long>(address));
  if (!have_symbols) return address_text;
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  if (SymFromAddr(process, address, &displacement, symbol)) {
    return std::string(symbol->Name, symbol->NameLen) + " (" + address_text + ")";
  }
  // Builds without symbols the debug help library reads: the module and the
  // offset in it, which a symbolizer for the build can resolve.
  const DWORD64 base = SymGetModuleBase64(process, address);
  char module_path[MAX_PATH];
  if (base == 0 ||
      GetModuleFileNameA(reinterpret_cast<HMODULE>(base), module_path, MAX_PATH) == 0) {
    return address_text;
  }
  const char* module_name = module_path;
  for (const char* c = module_path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') module_name = c + 1;
  }
  char offset_text[32];
  std::snprintf(offset_text, sizeof offset_text, "+0x%llx",
                static_cast<unsigned long long>(address - base));
  return std::string(address_text) + " (" + module_name + offset_text + ")";
}

}  // namespace

std::string stack_backtrace() {
  std::lock_guard<std::mutex> guard(dbghelp_lock());
  HANDLE process = GetCurrentProcess();
  HANDLE thread = GetCurrentThread();
  const bool have_symbols = symbols_ready();

  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL;
  RtlCaptureContext(&context);
  STACKFRAME64 frame = {};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;

  std::string text = "stack backtrace:\n";
  constexpr int kMaxFrames = 128;
  for (int index = 0; index < kMaxFrames; ++index) {
    if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
      break;
    }
    if (frame.AddrPC.Offset == 0) break;
    text += "  " + std::to_string(index) + ": " +
            frame_name(process, frame.AddrPC.Offset, have_symbols) + "\n";
  }
  return text;
}

}  // namespace platform
