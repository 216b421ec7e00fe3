// vesk: schedules reminders ("alarms").
//
//   vesk new-alarm ID TIME [--message-file PATH | -- BODY...]
//
// ID    1 to 64 characters out of letters, digits, '-' and '_'.
// TIME  "+" followed by a count and a unit: s, m, h or d ("+1h", "+90m").
// BODY  read from PATH with --message-file, taken from the words after "--"
//       (joined by single blanks), or else read from standard input.
//
// A body given after "--" that starts with a drive letter, ":/" and a path
// ("C:/Program Files/Git/...") is refused: that is what an MSYS-style shell
// makes of an argument that began with "/", and scheduling it would store the
// rewritten text instead of what the user typed.
//
// The alarm is stored in $QRN_HOME/alarms/ID.alarm (an existing alarm with the
// same id is replaced). It is written to a temporary file beside it, flushed
// and renamed into place. Format, UTF-8 with line feeds:
//
//   vesk-alarm 1
//   id: ID
//   created: <seconds since 1970-01-01 UTC>
//   due: <seconds since 1970-01-01 UTC>
//   body-length: <bytes in body>
//   <empty line>
//   <body bytes, exactly body-length of them>
//
// On success "NEW-ALARM-SCHEDULED id=ID due=<seconds>" goes to standard error
// and the exit status is 0. Every refusal is one line on standard error,
// "vesk: NEW-ALARM-INVALID: <reason>" (or "vesk: <reason>" for problems that
// are not about the alarm), with its own exit status:
//
//   2  unknown or missing command
//   3  missing or malformed id
//   4  missing or malformed time
//   5  message file (or standard input) cannot be read
//   6  empty body
//   7  both a message file and a positional body
//   8  QRN_HOME unset or empty
//   9  MSYS-mangled positional body
//  10  the alarm cannot be stored
//  11  other malformed arguments (unknown option, --message-file without a
//      path, extra operand)
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system.hpp"

namespace vesk {

namespace {

enum Status : int {
  kScheduled = 0,
  kUnknownCommand = 2,
  kBadId = 3,
  kBadTime = 4,
  kUnreadableMessageFile = 5,
  kEmptyBody = 6,
  kConflictingBodies = 7,
  kNoHome = 8,
  kMangledBody = 9,
  kStoreFailed = 10,
  kBadArguments = 11,
};

int refuse(int status, std::string_view reason) {
  write_standard_error("vesk: NEW-ALARM-INVALID: " + std::string(reason) + "\n");
  return status;
}

int report_failure(int status, std::string_view reason) {
  write_standard_error("vesk: " + std::string(reason) + "\n");
  return status;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// "+<count><unit>" as seconds; nullopt when malformed or absurdly large.
std::optional<long long> parse_delay(std::string_view text) {
  if (text.size() < 3 || text.front() != '+') return std::nullopt;
  std::string_view count = text.substr(1, text.size() - 2);
  long long unit;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  constexpr long long kLimit = 100LL * 366 * 86400;  // a century
  long long value = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value * unit > kLimit) return std::nullopt;
  }
  return value * unit;
}

// A drive letter, ":/" and at least one more character.
bool looks_msys_mangled(std::string_view body) {
  return body.size() > 3 && std::isalpha(static_cast<unsigned char>(body[0])) && body[1] == ':' &&
         body[2] == '/';
}

bool blank_only(std::string_view body) {
  for (unsigned char c : body) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

struct NewAlarm {
  std::string id;
  std::string time;
  std::optional<std::string> message_file;
  std::optional<std::string> positional_body;
};

int new_alarm(const std::vector<std::string>& args) {
  NewAlarm alarm;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      std::string body;
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        if (j > i + 1) body += ' ';
        body += args[j];
      }
      alarm.positional_body = std::move(body);
      break;
    }
    if (arg == "--message-file") {
      if (i + 1 == args.size()) return report_failure(kBadArguments, "--message-file needs a path");
      alarm.message_file = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-' && operands.size() == 2) {
      return report_failure(kBadArguments, "unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.empty()) return refuse(kBadId, "missing alarm id");
  if (!valid_id(operands[0])) {
    return refuse(kBadId, "alarm id must be 1 to 64 letters, digits, '-' or '_'");
  }
  if (operands.size() < 2) return refuse(kBadTime, "missing time (such as +1h)");
  if (operands.size() > 2)
    return report_failure(kBadArguments, "unexpected argument " + operands[2]);
  alarm.id = operands[0];
  alarm.time = operands[1];

  std::optional<long long> delay = parse_delay(alarm.time);
  if (!delay) return refuse(kBadTime, "malformed time " + alarm.time + " (use +<count><s|m|h|d>)");
  if (alarm.message_file && alarm.positional_body) {
    return refuse(kConflictingBodies, "give the body either with --message-file or after --");
  }
  std::string body;
  if (alarm.positional_body) {
    if (looks_msys_mangled(*alarm.positional_body)) {
      return refuse(kMangledBody,
                    "positional body looks MSYS-mangled (a shell rewrote a leading \"/\" into a "
                    "Windows path); pass it with --message-file or on standard input");
    }
    body = *alarm.positional_body;
  } else if (alarm.message_file) {
    Outcome<std::string> read = read_whole_file(*alarm.message_file);
    if (!read.value) {
      return report_failure(
          kUnreadableMessageFile,
          "cannot read message file " + *alarm.message_file + ": " + read.error.text);
    }
    body = std::move(*read.value);
  } else {
    Outcome<std::string> read = read_standard_input();
    if (!read.value) {
      return report_failure(kUnreadableMessageFile,
                            "cannot read standard input: " + read.error.text);
    }
    body = std::move(*read.value);
  }
  if (blank_only(body)) return refuse(kEmptyBody, "empty body");

  std::optional<std::string> home = environment_value("QRN_HOME");
  if (!home || home->empty()) return report_failure(kNoHome, "QRN_HOME is not set");

  long long now = seconds_since_epoch();
  long long due = now + *delay;
  std::string record = "vesk-alarm 1\nid: " + alarm.id + "\ncreated: " + std::to_string(now) +
                       "\ndue: " + std::to_string(due) +
                       "\nbody-length: " + std::to_string(body.size()) + "\n\n" + body;
  std::string directory = *home + kSeparator + "alarms";
  if (std::optional<SystemError> failed = ensure_directory(directory)) {
    return report_failure(kStoreFailed, "cannot create " + directory + ": " + failed->text);
  }
  std::string final_path = directory + kSeparator + alarm.id + ".alarm";
  std::string temporary = final_path + ".tmp" + std::to_string(process_id());
  if (std::optional<SystemError> failed = write_file_atomically(temporary, final_path, record)) {
    return report_failure(kStoreFailed, "cannot store " + final_path + ": " + failed->text);
  }
  write_standard_error("NEW-ALARM-SCHEDULED id=" + alarm.id + " due=" + std::to_string(due) + "\n");
  return kScheduled;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.empty()) return report_failure(kUnknownCommand, "usage: vesk new-alarm ID TIME [...]");
  if (args[0] != "new-alarm") return report_failure(kUnknownCommand, "unknown command " + args[0]);
  return new_alarm(std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace vesk
