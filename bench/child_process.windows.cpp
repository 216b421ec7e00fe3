#include "child_process.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace bench {

namespace {

// The first call only measures and the second fills the string. Empty text returns early because
// the conversion call rejects a length of zero.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                      nullptr, nullptr);
  return result;
}

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// One argument quoted so that the C runtime's splitting gives it back.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // A word without blanks or quotes goes in as it stands, backslashes included. An empty one must
  // be quoted, or it would vanish from the child's arguments.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Counts the run of backslashes not yet written, as their number depends on what follows. For
  // a\"b the run is 1 before a quote, so 2 * 1 + 1 = 3 backslashes go out and then the quote.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

bool same_name(const std::wstring& entry, const std::wstring& name) {
  // The size test comes first so that the index is in range; the "=" test keeps HOME from matching
  // HOMEDRIVE=C:.
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The parent's environment block with the overrides applied (names compare
// without regard to case, as Windows looks them up).
std::wstring child_environment(const Spawn& spec) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a row of null-terminated strings ended by an empty one, hence the step of length
  // plus one.
  for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring text = entry;
    bool overridden = false;
    for (const auto& [name, value] : spec.env_overrides) {
      overridden = overridden || same_name(text, wide(name));
    }
    if (!overridden) block.append(text).push_back(L'\0');
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : spec.env_overrides) {
    block.append(wide(name + "=" + value)).push_back(L'\0');
  }
  // This extra null is the empty string that ends the block.
  block.push_back(L'\0');
  return block;
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// Both ends inheritable, then the parent's end made private again. The size
// is the system's default: the least a program does.
Pipe new_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) die("CreatePipe");
  // If the child inherited the write end of its own input, it would never see end of file there.
  if (!SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0)) {
    die("SetHandleInformation");
  }
  return pipe;
}

HANDLE null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) die("open NUL");
  return handle;
}

std::size_t drain_one(HANDLE end) {
  // Each reader thread has its own buffer, and the 64 KiB stay off its stack.
  static thread_local char buffer[1 << 16];
  std::size_t total = 0;
  DWORD got = 0;
  // A failed read with every writer gone (ERROR_BROKEN_PIPE) is end of file.
  while (ReadFile(end, buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
  CloseHandle(end);
  return total;
}

}  // namespace

void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s: error %lu\n", what.c_str(), GetLastError());
  std::exit(2);
}

Child spawn(const Spawn& spec) {
  std::wstring line;
  for (const std::string& word : spec.argv) append_argument(line, wide(word));
  std::wstring environment = child_environment(spec);
  Pipe streams[3];
  if (spec.pipes) {
    for (int i = 0; i < 3; ++i) streams[i] = new_pipe(i == 0);
  } else {
    streams[0].read = null_device(GENERIC_READ);
    streams[1].write = null_device(GENERIC_WRITE);
    streams[2].write = null_device(GENERIC_WRITE);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams[0].read;
  startup.hStdOutput = streams[1].write;
  startup.hStdError = streams[2].write;
  PROCESS_INFORMATION created = {};
  // With the application named separately, CreateProcessW does no path search and adds no
  // extension, so the first word must be the full file name, such as tool.exe.
  const std::wstring application = wide(spec.argv[0]);
  // Inheritance must be on for the three standard handles to reach the child. The command line is
  // passed through data() because CreateProcessW may write to it.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &created)) {
    die("CreateProcessW " + spec.argv[0]);
  }
  CloseHandle(created.hThread);
  // The child has its own copies by now. If the parent kept the write ends of the output pipes,
  // the readers in drain would never finish.
  CloseHandle(streams[0].read);
  CloseHandle(streams[1].write);
  CloseHandle(streams[2].write);
  Child child;
  child.process = as_value(created.hProcess);
  if (spec.pipes) {
    child.stdin_end = as_value(streams[0].write);
    child.stdout_end = as_value(streams[1].read);
    child.stderr_end = as_value(streams[2].read);
  }
  return child;
}

void feed(Child& child, const std::string& bytes) {
  HANDLE end = as_handle(child.stdin_end);
  std::size_t done = 0;
  DWORD put = 0;
  // A child that has closed its input makes WriteFile fail; the loop then ends and the remaining
  // bytes are dropped without a message.
  while (
      done < bytes.size() &&
      WriteFile(end, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr) &&
      put > 0) {
    done += put;
  }
  // Closing is what gives the child end of file, also when there were no bytes to send.
  CloseHandle(end);
  child.stdin_end = -1;
}

std::size_t drain(std::vector<Child>& children) {
  // One slot per stream, sized before any thread starts, so the readers need no lock: the second
  // child's stderr has slot 2 * 1 + 1 = 3.
  std::vector<std::size_t> totals(2 * children.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t stream = 0; stream < 2; ++stream) {
      const std::intptr_t end = stream == 0 ? children[i].stdout_end : children[i].stderr_end;
      readers.emplace_back(
          [&totals, end, slot = 2 * i + stream] { totals[slot] = drain_one(as_handle(end)); });
    }
  }
  // The totals may be read, and may go out of scope, only after all readers have ended.
  for (std::thread& reader : readers) reader.join();
  for (Child& child : children) child.stdout_end = child.stderr_end = -1;
  std::size_t total = 0;
  for (std::size_t n : totals) total += n;
  return total;
}

Finished wait_for(const Child& child) {
  HANDLE process = as_handle(child.process);
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code)) {
    die("wait");
  }
  // The handle is gone after this, so each child can be waited for once.
  CloseHandle(process);
  Finished finished;
  // A code above the int range comes out negative: 0xC0000005 becomes -1073741819.
  finished.exit_code = static_cast<int>(code);
  return finished;
}

std::string make_scratch_directory() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937 generator(seed());
  constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The array holds 62 characters and a terminator, so sizeof is 63 and the last index to pick is
  // 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
  for (;;) {
    std::wstring name = L".tmp";
    for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(kCharacters[pick(generator)]);
    const std::wstring path = (temp / name).wstring();
    // Creating the directory is itself the test that the name is free; a taken name leads to
    // another try, and any other error is fatal.
    if (CreateDirectoryW(path.c_str(), nullptr)) return narrow(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) die("create " + narrow(path));
  }
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  // With an error code passed in, a failed removal is ignored instead of thrown.
  std::filesystem::remove_all(std::filesystem::path(wide(path)), ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  // CREATE_NEW makes an existing file an error, so nothing is overwritten.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) die("create " + path);
  DWORD put = 0;
  const bool written =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
      put == bytes.size();
  // CloseHandle stands first so that the file is closed even after a failed or short write.
  if (!CloseHandle(file) || !written) die("write " + path);
}

void make_directory(const std::string& path) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) die("mkdir " + path);
}

}  // namespace bench
