// Fresh names for what the run makes beside others' files (homes, folders of
// its own, temporary files): drawn at random, taken exclusively by the
// caller, and drawn again while the name is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

inline constexpr std::string_view kLettersAndDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// How a name is formed: the prefix, then `length` characters each drawn
// independently and uniformly from `alphabet`. The draw keeps its own copy of
// the prefix; the alphabet is one of the constants above.
struct NameForm {
  std::string_view prefix;
  std::string_view alphabet;
  std::size_t length;
};

// A draw of names of one form. Names need to be unlikely to repeat, not
// unpredictable (the system's random source is missing under Wine): the
// taking is exclusive either way.
class NameDraw {
 public:
  // Seeded from the calling thread's generator, itself seeded from the
  // clock, the thread and the system's random source. A fixed `seed` draws
  // the same first names every time (so tests can make names collide) and is
  // replaced from the system's random source before the fourth.
  explicit NameDraw(NameForm form, std::optional<std::uint64_t> seed = std::nullopt);

  std::string next();

 private:
  std::string prefix_;
  std::string_view alphabet_;
  std::size_t length_;
  std::uint64_t state_;
  std::uint32_t drawn_ = 0;
};

// The error of a draw whose every name was taken.
Error every_name_taken();

// The first name of the draw that `take` takes, within `attempts` names.
// `take` gives an error of kind AlreadyExists for a name that something
// already holds, and the next name is drawn; any other error ends the draw
// with that error. After the last attempt: every_name_taken().
template <class Take>
Result<std::string> take_fresh_name(NameDraw& draw, std::uint32_t attempts, Take&& take) {
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    std::string name = draw.next();
    Result<void> taken = take(name);
    if (taken) return name;
    if (taken.error().kind() != ErrorKind::AlreadyExists) {
      return std::unexpected(std::move(taken).error());
    }
  }
  return std::unexpected(every_name_taken());
}

}  // namespace platform
