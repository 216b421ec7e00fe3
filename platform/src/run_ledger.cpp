#include "run_ledger.hpp"

#include <optional>
#include <set>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/fresh_name.hpp"

namespace platform::run_ledger {
namespace {

constexpr std::string_view kPrefix = ".intake-run-";
constexpr std::size_t kDigits = 16;
constexpr std::uint32_t kNameAttempts = 32;

// A line on record: this mark and a name, then a newline.
constexpr char kRecorded = '+';
constexpr char kForgotten = '-';

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // A newline would end the line; a colon names a stream of a file on
    // Windows.
    if (c == '\0' || c == '\n' || is_path_separator(c)) return false;
    if (!kPathsAreBytes && c == ':') return false;
  }
  return true;
}

// A ledger's name, or one that the POSIX backend makes it under.
bool is_ledger_name(std::string_view name) {
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() == kDigits + backend::kMakingSuffix.size() &&
      name.ends_with(backend::kMakingSuffix)) {
    name.remove_suffix(backend::kMakingSuffix.size());
  }
  return name.size() == kDigits && name.find_first_not_of(kHexDigits) == std::string_view::npos;
}

// The plain names recorded and not forgotten since, in the order of their
// bytes. What follows the last newline is a line that a killed run did not
// finish, and does not count. No run makes another's ledger: a name of that
// form is left to that ledger's own sweep.
std::set<std::string> names_on_record(std::string_view content) {
  std::set<std::string> names;
  for (std::size_t end; (end = content.find('\n')) != std::string_view::npos;
       content.remove_prefix(end + 1)) {
    const std::string_view line = content.substr(0, end);
    if (line.empty()) continue;
    const std::string_view name = line.substr(1);
    if (!is_plain_name(name) || is_ledger_name(name)) continue;
    if (line.front() == kRecorded) names.emplace(name);
    if (line.front() == kForgotten) names.erase(std::string(name));
  }
  return names;
}

void keep_first(Result<void>& outcome, Error error) {
  if (outcome) outcome = std::unexpected(std::move(error));
}

}  // namespace

Result<Ledger> Ledger::create(const std::string& folder) {
  INTAKE_ASSIGN_OR_RETURN(Directory directory, Directory::open(folder));
  NameDraw draw({kPrefix, kHexDigits, kDigits});
  std::optional<backend::HeldFile> file;
  Result<std::string> name =
      take_fresh_name(draw, kNameAttempts, [&](const std::string& drawn) -> Result<void> {
        INTAKE_ASSIGN_OR_RETURN(file, backend::make_held(directory, drawn));
        return {};
      });
  if (!name) return std::unexpected(Error::with_path(folder, std::move(name).error()));
  return Ledger(std::move(directory), std::move(*name), std::move(*file));
}

Ledger& Ledger::operator=(Ledger&& other) noexcept {
  std::swap(folder_, other.folder_);
  std::swap(name_, other.name_);
  std::swap(file_, other.file_);
  std::swap(size_, other.size_);
  return *this;
}

Ledger::~Ledger() {
  if (file_.held()) (void)backend::remove_held(folder_, name_, file_);
}

Result<void> Ledger::record(std::string_view name) { return write_down(kRecorded, name); }

Result<void> Ledger::forget(std::string_view name) { return write_down(kForgotten, name); }

Result<void> Ledger::write_down(char mark, std::string_view name) {
  if (!is_plain_name(name)) {
    return std::unexpected(
        Error::custom(ErrorKind::InvalidInput, "not a plain name: " + debug_quote(name)));
  }
  std::string line;
  line.reserve(name.size() + 2);
  line += mark;
  line += name;
  line += '\n';
  if (Result<void> written = backend::write_at(file_, size_, line); !written) {
    return std::unexpected(Error::with_path(folder_.path_of(name_), std::move(written).error()));
  }
  size_ += line.size();
  return {};
}

Sweep sweep_dead_runs(const std::string& folder) {
  Sweep sweep;
  Result<Directory> directory = Directory::open(folder);
  if (!directory) {
    sweep.outcome = std::unexpected(std::move(directory).error());
    return sweep;
  }
  Result<std::vector<tree::Entry>> entries = tree::list(*directory);
  if (!entries) {
    sweep.outcome = std::unexpected(Error::with_path(folder, std::move(entries).error()));
    return sweep;
  }
  for (const tree::Entry& entry : *entries) {
    if (entry.type != tree::EntryType::File || !is_ledger_name(entry.name)) continue;
    const std::string ledger_path = directory->path_of(entry.name);
    Result<std::optional<backend::HeldFile>> taken = backend::take_unheld(*directory, entry);
    if (!taken) {
      keep_first(sweep.outcome, Error::with_path(ledger_path, std::move(taken).error()));
      continue;
    }
    if (!*taken) continue;
    backend::HeldFile& ledger = **taken;
    Result<std::string> content = backend::read_all(ledger);
    if (!content) {
      keep_first(sweep.outcome, Error::with_path(ledger_path, std::move(content).error()));
      continue;
    }
    bool all_gone = true;
    for (const std::string& name : names_on_record(*content)) {
      const std::string path = directory->path_of(name);
      Result<void> removed = remove_tree(path);
      if (removed) {
        sweep.removed.push_back(path);
      } else if (removed.error().kind() != ErrorKind::NotFound) {
        all_gone = false;
        keep_first(sweep.outcome, std::move(removed).error());
      }
    }
    // Kept while it lists what is still there, for a later sweep.
    if (!all_gone) continue;
    if (Result<void> gone = backend::remove_held(*directory, entry.name, ledger); !gone) {
      keep_first(sweep.outcome, Error::with_path(ledger_path, std::move(gone).error()));
    }
  }
  return sweep;
}

}  // namespace platform::run_ledger
