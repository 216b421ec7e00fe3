#include "failure_artefacts.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "platform/early_end.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "platform/fresh_name.hpp"
#include "platform/text.hpp"
#include "platform/thread_slot.hpp"
#include "platform/utf8.hpp"
#include "replay_script.hpp"
#include "runner/check_end.hpp"

namespace suite {
namespace {

struct ToolRun {
  ToolCommand command;
  std::optional<ToolOutcome> outcome;
  std::string error;  // the launch or wait error's debug form, without an outcome
  std::chrono::nanoseconds wall_time{0};
};

struct CheckRecord {
  std::string folder;
  std::string home;
  std::vector<ToolRun> runs;
  std::string kept_tally;  // the run's line on where the kept checks are
};

// The record of the check on this thread. A check is one thread and its
// interfaces take no context, so run_tool finds the record here; the check's
// end action owns it.
using RecordSlot = platform::ThreadSlot<CheckRecord>;

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::string json_string(std::string_view text) { return '"' + platform::json_escaped(text) + '"'; }

// Valid UTF-8 as a JSON string; other bytes as an object holding the lossy
// text and the exact bytes in base64.
std::string json_bytes(std::string_view bytes) {
  if (platform::is_valid_utf8(bytes)) return json_string(bytes);
  return "{\"text\": " + json_string(platform::decode_lossy(std::string(bytes))) +
         ", \"base64\": " + json_string(base64(bytes)) + "}";
}

template <class T, class Write>
std::string json_list(const std::vector<T>& items, Write write) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += write(items[i]);
  }
  return text + "]";
}

std::string stdin_file_name(std::size_t run_number) {
  return "run-" + std::to_string(run_number) + ".stdin";
}

std::string run_json(std::string_view check, const CheckRecord& record,
                     const platform::TreeCopy& home_copy) {
  std::string text =
      "{\n  \"check\": " + json_string(check) + ",\n  \"home\": " + json_bytes(record.home) +
      ",\n  \"home_skipped\": " + json_list(home_copy.skipped, json_bytes) + ",\n  \"runs\": [";
  for (std::size_t i = 0; i < record.runs.size(); ++i) {
    const ToolRun& run = record.runs[i];
    const ToolCommand& command = run.command;
    const auto& input = command.stdin_bytes();
    const auto& outcome = run.outcome;
    const auto or_null = [](bool present, const auto& write) {
      return present ? write() : std::string("null");
    };
    text += i > 0 ? ",\n    {" : "\n    {";
    text += "\n      \"program\": " + json_bytes(command.program());
    text += ",\n      \"args\": " + json_list(command.args(), json_bytes);
    text += ",\n      \"env\": " + json_list(command.env(), [](const platform::EnvOverride& var) {
              return "{\"name\": " + json_bytes(var.name) +
                     ", \"value\": " + json_bytes(var.value) + "}";
            });
    text += ",\n      \"stdin\": " + or_null(input.has_value(), [&] { return json_bytes(*input); });
    text += ",\n      \"stdin_file\": " +
            or_null(input.has_value(), [&] { return json_string(stdin_file_name(i + 1)); });
    const bool exited = outcome.has_value() && outcome->ending == ToolEnding::Exited;
    text += ",\n      \"exit_status\": " +
            or_null(outcome.has_value(), [&] { return json_string(render_ending(*outcome)); });
    text += ",\n      \"exit_code\": " +
            or_null(exited, [&] { return std::to_string(outcome->exit_status); });
    text += ",\n      \"stdout\": " +
            or_null(outcome.has_value(), [&] { return json_bytes(outcome->stdout_bytes); });
    text += ",\n      \"stderr\": " +
            or_null(outcome.has_value(), [&] { return json_bytes(outcome->stderr_bytes); });
    text += ",\n      \"error\": " +
            or_null(!outcome.has_value(), [&] { return json_bytes(run.error); });
    text += ",\n      \"wall_time_seconds\": " + platform::seconds_text(run.wall_time);
    text += "\n    }";
  }
  text += record.runs.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

std::vector<ReplayRun> replay_runs(const CheckRecord& record) {
  std::vector<ReplayRun> runs;
  for (std::size_t i = 0; i < record.runs.size(); ++i) {
    const ToolCommand& command = record.runs[i].command;
    runs.push_back({command.program(), command.args(), command.env(),
                    command.stdin_bytes() ? std::optional(stdin_file_name(i + 1)) : std::nullopt});
  }
  return runs;
}

// A check's name becomes a folder's: it must name nothing else.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '\0' || platform::is_path_separator(c) || c == ':') return false;
  }
  return true;
}

// Every file is created in the folder this run made, relative to its handle
// and only where nothing stands: a name that something else took in the
// meantime (a file, a link) is an error, never written through.
platform::Result<void> write_artefacts(const platform::Directory& made, std::string_view check,
                                       const CheckRecord& record) {
  INTAKE_ASSIGN_OR_RETURN(const platform::TreeCopy home_copy,
                          platform::copy_tree(record.home, made.path_of("home")));
  for (std::size_t i = 0; i < record.runs.size(); ++i) {
    if (const auto& input = record.runs[i].command.stdin_bytes()) {
      INTAKE_TRY(made.write_new_file(stdin_file_name(i + 1), *input));
    }
  }
  INTAKE_TRY(made.write_new_file("run.json", run_json(check, record, home_copy)));
  const std::vector<ReplayRun> runs = replay_runs(record);
#ifdef _WIN32
  return made.write_new_file("replay.cmd", replay_cmd(runs, record.home));
#else
  return made.write_new_file("replay.sh", replay_sh(runs, record.home),
                             platform::NewFile::Executable);
#endif
}

// Names beside the check's folder for folders of this run's own:
// ".<check>.<role>-" and 16 hexadecimal digits.
platform::NameDraw own_names(std::string_view check, std::string_view role) {
  const std::string prefix = "." + std::string(check) + "." + std::string(role) + "-";
  return platform::NameDraw({prefix, platform::kHexDigits, 16});
}

constexpr std::uint32_t kNameAttempts = 16;

enum class InPlace { Nothing, EarlierRun, Other };

// A folder an earlier run left is a directory itself, not a link, holding a
// run.json. Anything else of the check's name is the user's.
InPlace what_is_in_place(const std::string& path) {
  const platform::Result<std::optional<platform::FileType>> record =
      platform::entry_type_in(path, "run.json");
  if (!record) {
    return record.error().kind() == platform::ErrorKind::NotFound ? InPlace::Nothing
                                                                  : InPlace::Other;
  }
  return *record == platform::FileType::Regular ? InPlace::EarlierRun : InPlace::Other;
}

// Whether `path` is `folder` or lies inside it. Each folder on the way up is
// compared by identity, so that a link or another spelling of the path
// cannot hide it.
bool lies_within(std::string path, const std::string& folder) {
  for (;;) {
    const platform::Result<bool> same = platform::same_file(path, folder);
    if (same && *same) return true;
    std::string parent = platform::parent_path(path);
    if (parent.empty() || parent == path) return false;
    path = std::move(parent);
  }
}

bool is_taken(const platform::Error& error) {
  return error.kind() == platform::ErrorKind::AlreadyExists ||
         error.kind() == platform::ErrorKind::DirectoryNotEmpty;
}

// Other runs keeping the same check in the same folder each put a whole
// folder in place; every attempt that finds one in the way follows a move of
// some other run's, so a handful of attempts is plenty.
constexpr int kPlacingAttempts = 64;

// Another run that looked into the folder before it was moved aside may
// still hold it open for a moment, which on Windows keeps it from being
// removed: try again briefly before leaving it.
constexpr int kRemovalAttempts = 100;
constexpr std::chrono::milliseconds kRemovalPause{10};

void remove_moved_aside(const std::string& aside) {
  for (int attempt = 1; !platform::remove_tree(aside) && attempt < kRemovalAttempts; ++attempt) {
    std::this_thread::sleep_for(kRemovalPause);
  }
}

// Moves the folder made under a name of its own into the check's place. An
// earlier run's folder there is moved aside whole, then removed, so that
// nobody meets a half-removed or half-written folder: the last run to move
// its folder in wins.
platform::Result<void> put_in_place(const platform::Directory& keep, const std::string& made,
                                    std::string_view check, const std::string& homes) {
  const std::string name(check);
  const std::string target = keep.path_of(name);
  for (int attempt = 0; attempt < kPlacingAttempts; ++attempt) {
    // At an early end nothing more is put in place: the folder made goes.
    INTAKE_TRY(platform::unless_ending_early());
    platform::Result<void> moved = keep.rename(made, keep, name, false);
    if (moved || !is_taken(moved.error())) return moved;
    const InPlace in_place = what_is_in_place(target);
    // Moved aside by another run since: the place may be free now.
    if (in_place == InPlace::Nothing) continue;
    if (in_place == InPlace::Other) {
      return std::unexpected(platform::Error::custom(
          platform::ErrorKind::AlreadyExists, "something stands there that no earlier run left"));
    }
    if (lies_within(homes, target)) {
      return std::unexpected(
          platform::Error::custom(platform::ErrorKind::InvalidInput,
                                  "the earlier run's folder holds the folder of this run's homes"));
    }
    platform::NameDraw draw = own_names(check, "old");
    std::optional<platform::TrackedTree> tracked;
    platform::Result<std::string> aside = platform::take_fresh_name(
        draw, kNameAttempts, [&](const std::string& drawn) -> platform::Result<void> {
          INTAKE_ASSIGN_OR_RETURN(
              tracked, platform::make_tracked(keep.path_of(drawn), platform::RemovedBy::Maker, [&] {
                return keep.rename(name, keep, drawn, false);
              }));
          return {};
        });
    if (!aside) {
      // Another run moved it first; the place may be free now.
      if (aside.error().kind() == platform::ErrorKind::NotFound) continue;
      return std::unexpected(std::move(aside).error());
    }
    // Removed whole even at an early end, which waits for it.
    remove_moved_aside(keep.path_of(*aside));
  }
  return std::unexpected(platform::Error::custom(platform::ErrorKind::AlreadyExists,
                                                 "other runs kept putting their folders there"));
}

// The keep folder, or the nearest of its ancestors that exists (which the
// folders would be made in), must not be one that any user may change: there
// anyone could replace what a run keeps. A folder owned by another user is
// not refused for that alone (a job running as root over a workspace that
// the host's user owns).
#ifdef _WIN32
constexpr std::string_view kOpenFolder =
    "any user may remove what others put in this folder: anyone could replace what is kept there";
#else
constexpr std::string_view kOpenFolder =
    "any user may change this folder, which has no sticky bit: anyone could replace what is kept "
    "there";
#endif

platform::Result<void> refuse_open_folder(const std::string& folder) {
  std::string at = folder;
  for (;;) {
    const platform::Result<bool> open = platform::open_to_every_user(at);
    if (open) {
      if (!*open) return {};
      return std::unexpected(platform::Error::with_path(
          at, platform::Error::custom(platform::ErrorKind::PermissionDenied, std::string(kOpenFolder))));
    }
    std::string parent = platform::parent_path(at);
    if (open.error().kind() != platform::ErrorKind::NotFound || parent.empty() || parent == at) {
      return {};
    }
    at = std::move(parent);
  }
}

platform::Result<void> keep_artefacts(std::string_view check, const CheckRecord& record) {
  if (!is_plain_name(check)) {
    return std::unexpected(platform::Error::custom(platform::ErrorKind::InvalidInput,
                                                   "the check's name cannot name a folder"));
  }
  INTAKE_TRY(refuse_open_folder(record.folder));
  INTAKE_TRY(platform::create_directories(record.folder));
  INTAKE_ASSIGN_OR_RETURN(const platform::Directory keep, platform::Directory::open(record.folder));
  platform::NameDraw draw = own_names(check, "new");
  std::optional<platform::Directory> made;
  // Until it is in place or removed, an early end waits for this to remove it.
  std::optional<platform::TrackedTree> tracked;
  INTAKE_ASSIGN_OR_RETURN(
      const std::string made_name,
      platform::take_fresh_name(
          draw, kNameAttempts, [&](const std::string& drawn) -> platform::Result<void> {
            INTAKE_ASSIGN_OR_RETURN(
                tracked, platform::make_tracked(keep.path_of(drawn), platform::RemovedBy::Maker,
                                                [&]() -> platform::Result<void> {
                                                  INTAKE_ASSIGN_OR_RETURN(
                                                      made, keep.make_directory(drawn));
                                                  return {};
                                                }));
            return {};
          }));
  const std::string made_path = made->path();
  platform::Result<void> kept = write_artefacts(*made, check, record);
  // Held while written, so that nobody can move it meanwhile (Windows);
  // closed to be moved into place.
  made.reset();
  if (kept) kept = put_in_place(keep, made_name, check, platform::parent_path(record.home));
  if (!kept) (void)platform::remove_tree(made_path);
  return kept;
}

// Keeps what the check left when it failed; a line for the user when the
// keeping failed, else a count towards the run's line on where the kept
// checks are.
runner::CheckEndNotice settle(const CheckRecord& record, const runner::SettledCheck& check) {
  runner::CheckEndNotice notice;
  if (check.failed) {
    const std::string target = platform::join_path(record.folder, check.name);
    platform::Result<void> kept = keep_artefacts(check.name, record);
    if (!kept) {
      notice.line = "error: the failure artefacts of " + std::string(check.name) +
                    " could not be kept in " + target + ": " + kept.error().debug();
    } else {
      notice.tally = record.kept_tally;
    }
  }
  return notice;
}

// The folder failed checks are kept in: INTAKE_KEEP_FAILED when it is set
// (set to nothing, none); else, under a Bazel test, the folder whose content
// Bazel keeps as the test's outputs.
std::optional<std::string> keeping_folder() {
  std::optional<std::string> folder = platform::env_present(kKeepFailedVariable)
                                          ? platform::env_text(kKeepFailedVariable)
                                          : runner::outputs_folder();
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

}  // namespace

bool keep_home_until_settled(const std::string& home) {
  if (RecordSlot::get() != nullptr) return false;
  std::optional<std::string> folder = keeping_folder();
  if (!folder) return false;
  // Bazel zips the folder it keeps a test's outputs in.
  const std::string place = platform::env_present(kKeepFailedVariable)
                                ? *folder
                                : "the test's outputs.zip (" + *folder + ")";
  auto record = std::make_shared<CheckRecord>(
      CheckRecord{std::move(*folder),
                  home,
                  {},
                  "note: the failure artefacts of {n} check{s} are kept in " + place});
  // Actions run last registered first: the home goes once it is kept.
  const bool registered =
      runner::at_check_end([home](const runner::SettledCheck&) { return remove_home(home); }) &&
      runner::at_check_end([record](const runner::SettledCheck& check) {
        RecordSlot::uninstall(record.get(), nullptr);
        return settle(*record, check);
      });
  if (registered) RecordSlot::install(record.get());
  return registered;
}

runner::CheckEndNotice remove_home(const std::string& home) {
  platform::Result<void> removed = platform::remove_tree(home);
  if (removed) return {};
  return {
      "error: the home " + home + " could not be removed: " + removed.error().debug(), {}, true};
}

void record_tool_run(const ToolCommand& command, const platform::Result<ToolOutcome>& result,
                     std::chrono::nanoseconds wall_time) {
  CheckRecord* current_record = RecordSlot::get();
  if (current_record == nullptr) return;
  ToolRun run{command, std::nullopt, {}, wall_time};
  if (result) {
    run.outcome = *result;
  } else {
    run.error = result.error().debug();
  }
  current_record->runs.push_back(std::move(run));
}

}  // namespace suite
