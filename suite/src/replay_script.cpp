#include "replay_script.hpp"

#include <algorithm>
#include <cstddef>

namespace suite {
namespace {

// A word of a run as a script writes it: `text` alone, or, when `in_home`,
// the copy of home beside the script followed by `text`.
struct Word {
  bool in_home = false;
  std::string text;
};

using SeparatorTest = bool (*)(char);

bool is_posix_separator(char c) { return c == '/'; }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

Word relocated(std::string_view word, std::string_view home, SeparatorTest is_separator) {
  const bool in_home = !home.empty() && word.starts_with(home) &&
                       (word.size() == home.size() || is_separator(word[home.size()]));
  if (in_home) return {true, std::string(word.substr(home.size()))};
  return {false, std::string(word)};
}

// Why a script cannot write a text ("holds a NUL byte"), or nothing.
using Flaw = std::optional<std::string>;

// What one kind of script can write.
struct Dialect {
  SeparatorTest is_separator;
  Flaw (*flaw)(std::string_view text);
  bool sets_empty_values;
  bool names_through_env;  // names the shell cannot assign are set by env
};

// An argument vector and an environment entry end at a NUL.
Flaw posix_flaw(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "holds a NUL byte";
  return std::nullopt;
}

// How a refusal names one of the command interpreter's special characters.
std::string_view special_name(char c) {
  switch (c) {
    case '"':
      return "a double quote";
    case '%':
      return "a percent sign";
    case '!':
      return "an exclamation mark";
    case '^':
      return "a caret";
    case '&':
      return "an ampersand";
    case '|':
      return "a vertical bar";
    case '<':
      return "a less-than sign";
    case '>':
      return "a greater-than sign";
    case '(':
      return "an opening parenthesis";
    case ')':
      return "a closing parenthesis";
    case '\r':
      return "a carriage return";
    case '\n':
      return "a line feed";
  }
  return "a character the command interpreter acts on";
}

// The characters the launcher refuses in a batch file's arguments
// (platform::kCommandInterpreterSpecials), as the command interpreter expands
// or acts on them. A character outside ASCII is refused too: the interpreter
// decodes a script in a code page of its own. Under Wine that is always the
// OEM code page, whatever `chcp 65001` has set (and without a console chcp
// fails), so no setting at the top of the script makes UTF-8 words arrive
// intact there.
Flaw cmd_flaw(std::string_view text) {
  for (char c : text) {
    if (c == '\0') return "holds a NUL byte";
    if (platform::kCommandInterpreterSpecials.find(c) != std::string_view::npos) {
      return "holds " + std::string(special_name(c));
    }
    if (static_cast<unsigned char>(c) >= 0x80) return "holds a character outside ASCII";
  }
  return std::nullopt;
}

constexpr Dialect kSh{is_posix_separator, posix_flaw, true, true};
// `set "NAME="` removes the variable instead of setting it empty.
constexpr Dialect kCmd{is_windows_separator, cmd_flaw, false, false};

bool is_shell_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); });
}

bool all_shell_names(std::span<const platform::EnvOverride> env) {
  return std::all_of(env.begin(), env.end(),
                     [](const platform::EnvOverride& var) { return is_shell_name(var.name); });
}

Flaw described(const std::string& what, const Flaw& flaw) {
  if (flaw) return what + " " + *flaw;
  return std::nullopt;
}

// The first word of the run that the script cannot write, described.
Flaw unwritable_word(const ReplayRun& run, std::string_view home, const Dialect& dialect) {
  if (Flaw why = described("the program", dialect.flaw(run.program))) return why;
  for (std::size_t i = 0; i < run.args.size(); ++i) {
    const Word arg = relocated(run.args[i], home, dialect.is_separator);
    if (Flaw why = described("argument " + std::to_string(i + 1), dialect.flaw(arg.text))) {
      return why;
    }
  }
  for (std::size_t i = 0; i < run.env.size(); ++i) {
    const platform::EnvOverride& var = run.env[i];
    const std::string name = "the name of override " + std::to_string(i + 1);
    if (var.name.empty()) return name + " is empty";
    if (var.name.find('=') != std::string::npos) return name + " holds an equals sign";
    if (Flaw why = described(name, dialect.flaw(var.name))) return why;
    const std::string value = "the value of override " + std::to_string(i + 1);
    if (var.value.empty() && !dialect.sets_empty_values) return value + " is empty";
    const Word relocated_value = relocated(var.value, home, dialect.is_separator);
    if (Flaw why = described(value, dialect.flaw(relocated_value.text))) return why;
  }
  if (run.stdin_file) {
    if (Flaw why = described("the input file name", dialect.flaw(*run.stdin_file))) return why;
  }
  // env takes every word holding '=' before the program for a variable.
  if (dialect.names_through_env && run.program.find('=') != std::string::npos &&
      !all_shell_names(run.env)) {
    return "the program holds an equals sign, which env would take for a variable";
  }
  return std::nullopt;
}

// The whole script is refused when any word of any run cannot be written:
// running the runs before it and then stopping would leave the copied home
// changed half-way, and a user who reads the refusal first can still repeat
// the runs by hand from run.json.
struct Refusal {
  std::size_t run;  // from 1
  std::string why;
};

std::optional<Refusal> first_unwritable(std::span<const ReplayRun> runs, std::string_view home,
                                        const Dialect& dialect) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (Flaw why = unwritable_word(runs[i], home, dialect)) return Refusal{i + 1, *why};
  }
  return std::nullopt;
}

std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// `prefix` and the word as one shell word.
std::string sh_word(std::string_view prefix, const Word& word) {
  if (!word.in_home) return sh_quoted(std::string(prefix) + word.text);
  std::string out = prefix.empty() ? std::string() : sh_quoted(prefix);
  out += "\"$here/home\"";
  if (!word.text.empty()) out += sh_quoted(word.text);
  return out;
}

// The shell ends with the last command's status, so the last run needs nothing more.
std::string sh_command(const ReplayRun& run, std::string_view home, bool /*last*/) {
  std::string line;
  // Assignments in front of the command when the shell takes every name;
  // otherwise env sets them all, so that an overridden PATH cannot hide env.
  const bool by_env = !all_shell_names(run.env);
  if (by_env) line += "env ";
  for (const platform::EnvOverride& var : run.env) {
    const Word value = relocated(var.value, home, is_posix_separator);
    line += by_env ? sh_word(var.name + "=", value) : var.name + "=" + sh_word("", value);
    line += ' ';
  }
  line += sh_quoted(run.program);
  for (const std::string& arg : run.args) {
    line += ' ';
    line += sh_word("", relocated(arg, home, is_posix_separator));
  }
  line += run.stdin_file ? " < \"$here\"/" + sh_quoted(*run.stdin_file) : " < /dev/null";
  return line + "\n";
}

// As the launcher writes an argument for the C runtime. A word holding the
// script's folder is always in double quotes, so that the interpreter takes
// the characters of the folder's path literally; backslashes before the
// closing quote are doubled to stay backslashes.
std::string cmd_argument(const Word& word) {
  if (!word.in_home) return platform::encode_argument(word.text);
  const std::size_t last = word.text.find_last_not_of('\\');
  const std::size_t trailing =
      last == std::string::npos ? word.text.size() : word.text.size() - 1 - last;
  return "\"%~dp0home" + word.text + std::string(trailing, '\\') + "\"";
}

std::string cmd_value(const Word& word) {
  return word.in_home ? "%~dp0home" + word.text : word.text;
}

// Each run's overrides are set inside a setlocal of its own, so that they
// end with the run.
std::string cmd_run(const ReplayRun& run, std::string_view home, bool last) {
  std::string block = "setlocal\r\n";
  for (const platform::EnvOverride& var : run.env) {
    block += "set \"" + var.name + "=" +
             cmd_value(relocated(var.value, home, is_windows_separator)) + "\"\r\n";
  }
  block += "\"" + run.program + "\"";
  for (const std::string& arg : run.args) {
    block += ' ';
    block += cmd_argument(relocated(arg, home, is_windows_separator));
  }
  block += run.stdin_file ? " < \"%~dp0" + *run.stdin_file + "\"" : " < NUL";
  block += last ? "\r\nexit /b %errorlevel%\r\n" : "\r\nendlocal\r\n";
  return block;
}

// The parts of a script around its runs, in one dialect.
struct ScriptForm {
  const Dialect& dialect;
  std::string_view head;  // the first lines: what the script does
  // The line that refuses run `run` (from 1) for `why`, and the exit.
  std::string (*refusal)(std::size_t run, const std::string& why);
  std::string_view preamble;  // before the first run
  // One run; `last` when its status is the script's.
  std::string (*run)(const ReplayRun& run, std::string_view home, bool last);
  std::string_view without_runs;  // the ending when there is no run
};

std::string sh_refusal(std::size_t run, const std::string& why) {
  return "echo 'replay.sh: run " + std::to_string(run) + " cannot be replayed: " + why +
         "' >&2\nexit 1\n";
}

std::string cmd_refusal(std::size_t run, const std::string& why) {
  return ">&2 echo replay.cmd: run " + std::to_string(run) +
         " cannot be replayed by the command interpreter: " + why + "\r\nexit /b 1\r\n";
}

constexpr ScriptForm kShScript{
    kSh,
    "#!/bin/sh\n"
    "# Repeats the tool runs of a failed check, in order, against the copy of its\n"
    "# home beside this script: paths into the check's home name the copy instead,\n"
    "# so output that shows them differs. Exits with the last run's status.\n",
    sh_refusal,
    "here=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd) || exit\n",
    sh_command,
    "",
};

// A variable named ERRORLEVEL in the caller's environment would hide the
// interpreter's own status from %errorlevel%, and the script would report
// the last run's failure as whatever that variable holds: the preamble
// clears it.
constexpr ScriptForm kCmdScript{
    kCmd,
    "@echo off\r\n"
    "rem Repeats the tool runs of a failed check, in order, against the copy of its\r\n"
    "rem home beside this script: paths into the check's home name the copy instead,\r\n"
    "rem so output that shows them differs. Exits with the last run's status.\r\n",
    cmd_refusal,
    "setlocal EnableExtensions DisableDelayedExpansion\r\nset \"ERRORLEVEL=\"\r\n",
    cmd_run,
    "exit /b 0\r\n",
};

std::string replay_script(std::span<const ReplayRun> runs, std::string_view home,
                          const ScriptForm& form) {
  std::string script(form.head);
  if (std::optional<Refusal> refusal = first_unwritable(runs, home, form.dialect)) {
    return script + form.refusal(refusal->run, refusal->why);
  }
  script += form.preamble;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    script += form.run(runs[i], home, i + 1 == runs.size());
  }
  if (runs.empty()) script += form.without_runs;
  return script;
}

}  // namespace

std::string replay_sh(std::span<const ReplayRun> runs, std::string_view home) {
  return replay_script(runs, home, kShScript);
}

std::string replay_cmd(std::span<const ReplayRun> runs, std::string_view home) {
  return replay_script(runs, home, kCmdScript);
}

}  // namespace suite
