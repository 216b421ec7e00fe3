// Walks the stack with dbghelp from the point of the call; the frames of the
// report machinery itself therefore lead the list. dbghelp is loaded when the
// first backtrace is taken, not imported: a run that takes none does not pay
// for loading it at start (several milliseconds under Wine).
#include "platform/backtrace.hpp"

// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <cstdio>
#include <mutex>

#include "windows/system_symbol.hpp"

namespace platform {

namespace {

// dbghelp is single-threaded: every use is serialised, and the symbol
// handler is set up once for the process.
std::mutex& dbghelp_lock() {
  static std::mutex lock;
  return lock;
}

// The dbghelp functions a backtrace uses; `walk` is null where the library
// cannot be loaded, and `symbols` says whether the symbol handler is set up.
struct DbgHelp {
  decltype(&StackWalk64) walk = nullptr;
  decltype(&SymFunctionTableAccess64) function_table = nullptr;
  decltype(&SymGetModuleBase64) module_base = nullptr;
  decltype(&SymFromAddr) from_address = nullptr;
  bool symbols = false;
};

template <class Function>
Function dbghelp_symbol(const char* name) {
  return windows::system_symbol<Function>(L"dbghelp.dll", name);
}

const DbgHelp& dbghelp() {
  static const DbgHelp loaded = [] {
    DbgHelp help;
    help.walk = dbghelp_symbol<decltype(&StackWalk64)>("StackWalk64");
    help.function_table =
        dbghelp_symbol<decltype(&SymFunctionTableAccess64)>("SymFunctionTableAccess64");
    help.module_base = dbghelp_symbol<decltype(&SymGetModuleBase64)>("SymGetModuleBase64");
    help.from_address = dbghelp_symbol<decltype(&SymFromAddr)>("SymFromAddr");
    const auto set_options = dbghelp_symbol<decltype(&SymSetOptions)>("SymSetOptions");
    const auto initialize = dbghelp_symbol<decltype(&SymInitialize)>("SymInitialize");
    if (!help.walk || !help.function_table || !help.module_base || !help.from_address ||
        !set_options || !initialize) {
      return DbgHelp{};
    }
    set_options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    help.symbols = initialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
    return help;
  }();
  return loaded;
}

std::string frame_name(const DbgHelp& help, HANDLE process, DWORD64 address) {
  char address_text[32];
  std::snprintf(address_text, sizeof address_text, "0x%llx",
                static_cast<unsigned long long>(address));
  if (!help.symbols) return address_text;
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  if (help.from_address(process, address, &displacement, symbol)) {
    return std::string(symbol->Name, symbol->NameLen) + " (" + address_text + ")";
  }
  // Builds without symbols the debug help library reads: the module and the
  // offset in it, which a symbolizer for the build can resolve.
  const DWORD64 base = help.module_base(process, address);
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
  const DbgHelp& help = dbghelp();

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
  if (help.walk == nullptr) return text;
  constexpr int kMaxFrames = 128;
  for (int index = 0; index < kMaxFrames; ++index) {
    if (!help.walk(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
                   help.function_table, help.module_base, nullptr)) {
      break;
    }
    if (frame.AddrPC.Offset == 0) break;
    text +=
        "  " + std::to_string(index) + ": " + frame_name(help, process, frame.AddrPC.Offset) + "\n";
  }
  return text;
}

}  // namespace platform
