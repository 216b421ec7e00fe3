// The system facts the launcher builds on: error kinds and texts, and the
// process environment as the system holds it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/utf8.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/src/ordinal_compare.hpp"
#endif

namespace {

using platform::Error;
using platform::ErrorKind;

// Several codes can share one kind, and a code with no kind of its own must come out as
// Uncategorized rather than as a near match. Each platform runs its own table through the same
// loop.
TEST(SystemErrors, CodesMapToKindsAndCarryTheSystemText) {
  struct Case {
    int code;
    ErrorKind kind;
  };
#ifdef _WIN32
  const Case cases[] = {{ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
                        {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
                        {ERROR_ACCESS_DENIED, ErrorKind::PermissionDenied},
                        {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
                        {ERROR_BROKEN_PIPE, ErrorKind::BrokenPipe},
                        {ERROR_NO_DATA, ErrorKind::BrokenPipe},
                        {ERROR_DIR_NOT_EMPTY, ErrorKind::DirectoryNotEmpty},
                        {ERROR_INVALID_PARAMETER, ErrorKind::InvalidInput},
                        {ERROR_INVALID_FUNCTION, ErrorKind::Uncategorized}};
#else
  const Case cases[] = {
      {ENOENT, ErrorKind::NotFound},           {EACCES, ErrorKind::PermissionDenied},
      {EPERM, ErrorKind::PermissionDenied},    {EEXIST, ErrorKind::AlreadyExists},
      {EPIPE, ErrorKind::BrokenPipe},          {EINTR, ErrorKind::Interrupted},
      {E2BIG, ErrorKind::ArgumentListTooLong}, {ELOOP, ErrorKind::Uncategorized}};
#endif
  for (const Case& c : cases) {
    Error error = Error::os(c.code);
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    // The kind alone cannot tell EACCES from EPERM, as both give PermissionDenied, so the raw code
    // has to survive unchanged beside it.
    EXPECT_EQ(error.raw_os_error(), c.code);
    std::string text = platform::os_error_message(c.code);
    EXPECT_FALSE(text.empty()) << c.code;
    // Windows ends its system messages with a carriage return and a line feed. Neither may be
    // left, because the text is placed inside one-line forms such as the debug string.
    EXPECT_NE(text.back(), '\n') << c.code;
    EXPECT_NE(text.back(), '\r') << c.code;
  }
}

// A result holds a success or an error. Asking a success for its error
// breaks the standard type's precondition; the tests build with the standard
// library's assertions, so the call ends the process instead of reading an
// error that is not there, in both forms.
TEST(ResultForms, ErrorOfASuccessEndsTheProcessAndAnErrorIsKept) {
  const platform::Result<int> value = 7;
  // A default-constructed result without a value type counts as a success.
  const platform::Result<void> done;
  EXPECT_TRUE(done.has_value());
  // The death check runs the call in a child process and looks for "Assertion" in what that
  // process writes to stderr, so this test goes on afterwards.
  EXPECT_DEATH((void)value.error(), "Assertion");
  EXPECT_DEATH((void)done.error(), "Assertion");

  platform::Result<int> failed_value = std::unexpected(Error::from_kind(ErrorKind::NotFound));
  platform::Result<void> failed = std::unexpected(Error::from_kind(ErrorKind::StorageFull));
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed_value.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(failed.error().kind(), ErrorKind::StorageFull);
  // The rvalue form of error() is a separate overload and has to give the same kind. It comes last
  // because the result is treated as given up here.
  EXPECT_EQ(std::move(failed).error().kind(), ErrorKind::StorageFull);
  // Unlike error(), value() checks the state itself and reports the wrong one with an exception
  // that carries the error type.
  EXPECT_THROW((void)failed_value.value(), std::bad_expected_access<Error>);
}

TEST(SystemErrors, LastErrorIsTheCallingThreadsOwn) {
#ifdef _WIN32
  // The code is set directly before it is read, since a system call in between could overwrite it.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Error::last_os_error().raw_os_error(), ERROR_ACCESS_DENIED);
#else
  errno = ENOENT;
  // ENOENT has the number 2, so this one string pins the code, the kind and the system text
  // together.
  EXPECT_EQ(Error::last_os_error().debug(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
#endif
}

void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  // The wide call takes UTF-16, so a value such as "v\xC3\xA9" does not depend on the process's
  // code page. Both arguments must be valid UTF-8, because the conversions are dereferenced
  // directly.
  auto wide_name = platform::utf8_to_utf16(name);
  auto wide_value = platform::utf8_to_utf16(value);
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide_name->c_str()),
                          reinterpret_cast<const wchar_t*>(wide_value->c_str()));
#else
  setenv(name, value.c_str(), 1);
#endif
}

void unset_variable(const char* name) {
#ifdef _WIN32
  // A null value deletes the variable, whereas an empty string passed to set_variable keeps it
  // present.
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

// Compares names exactly, even on Windows, and returns null when none matches. The pointer refers
// into the vector, so it is valid only while that vector lives unchanged.
const platform::EnvVar* find(const std::vector<platform::EnvVar>& vars, std::string_view name) {
  for (const platform::EnvVar& var : vars) {
    if (var.name == name) return &var;
  }
  return nullptr;
}

TEST(Environment, PresentTextAndListingAgree) {
  set_variable("LAUNCHER_TEST_EMPTY", "");
  set_variable("LAUNCHER_TEST_TEXT", "v\xC3\xA9");
  // The test process may have inherited this name, so it is removed before the listing is taken.
  unset_variable("LAUNCHER_TEST_ABSENT");
  auto vars = platform::environment();
  // The assertion stops the test here if the entry is missing, because the next lines dereference
  // the pointer.
  ASSERT_NE(find(vars, "LAUNCHER_TEST_TEXT"), nullptr);
  EXPECT_TRUE(find(vars, "LAUNCHER_TEST_TEXT")->value_is_text);
  EXPECT_EQ(find(vars, "LAUNCHER_TEST_TEXT")->value, "v\xC3\xA9");
  EXPECT_EQ(find(vars, "LAUNCHER_TEST_ABSENT"), nullptr);
#ifdef _WIN32
  // The empty value counts as present.
  EXPECT_TRUE(platform::env_present("LAUNCHER_TEST_EMPTY"));
  EXPECT_EQ(platform::env_text("launcher_test_empty"), "");
  EXPECT_EQ(platform::env_text("Launcher_Test_Text"), "v\xC3\xA9");
#else
  EXPECT_TRUE(platform::env_present("LAUNCHER_TEST_EMPTY"));
  EXPECT_EQ(platform::env_text("LAUNCHER_TEST_EMPTY"), "");
  // LAUNCHER_TEST_TEXT is set at this point, so a false answer shows that the lower-case spelling
  // is a different name here.
  EXPECT_FALSE(platform::env_present("launcher_test_text"));
  EXPECT_EQ(platform::env_text("LAUNCHER_TEST_TEXT"), "v\xC3\xA9");
#endif
  EXPECT_FALSE(platform::env_present("LAUNCHER_TEST_ABSENT"));
  EXPECT_EQ(platform::env_text("LAUNCHER_TEST_ABSENT"), std::nullopt);
  // The environment belongs to the whole process, so the variables are removed again before other
  // tests run.
  unset_variable("LAUNCHER_TEST_EMPTY");
  unset_variable("LAUNCHER_TEST_TEXT");
}

TEST(Environment, ValueThatIsNotTextIsPresentButHasNoText) {
#ifdef _WIN32
  // The high surrogate 0xD800 is followed by 'b' instead of a low surrogate, so the value has no
  // UTF-8 form. The closing 0 is written out because a braced array gets no terminator.
  const wchar_t lone_surrogate[] = {L'a', wchar_t(0xD800), L'b', 0};
  SetEnvironmentVariableW(L"LAUNCHER_TEST_RAW", lone_surrogate);
#else
  setenv("LAUNCHER_TEST_RAW",
         "a\xFF"
         "b",
         1);
#endif
  EXPECT_TRUE(platform::env_present("LAUNCHER_TEST_RAW"));
  // The same nullopt stands for an absent variable, so only env_present tells the two situations
  // apart.
  EXPECT_EQ(platform::env_text("LAUNCHER_TEST_RAW"), std::nullopt);
  auto vars = platform::environment();
  const platform::EnvVar* raw = find(vars, "LAUNCHER_TEST_RAW");
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->name_is_text);
  EXPECT_FALSE(raw->value_is_text);
  // The listing still carries a lossy value: the one bad unit or byte becomes U+FFFD, and 'a' and
  // 'b' stay.
  EXPECT_EQ(raw->value,
            "a\xEF\xBF\xBD"
            "b");
  unset_variable("LAUNCHER_TEST_RAW");
}

TEST(Environment, NamesMatchAsTheSystemMatchesThem) {
#ifdef _WIN32
  EXPECT_TRUE(platform::env_names_equal("Path", "PATH"));
#else
  EXPECT_FALSE(platform::env_names_equal("Path", "PATH"));
#endif
  EXPECT_TRUE(platform::env_names_equal("HOME", "HOME"));
  // HOMES begins with HOME, so a comparison that stopped at the shorter name would wrongly accept
  // it.
  EXPECT_FALSE(platform::env_names_equal("HOME", "HOMES"));
}

#ifdef _WIN32
TEST(Environment, NamesOrderByTheSystemsUpperCaseTable) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int sign;
  };
  // A common prefix puts the shorter name first, so "ab" sorts before "ABC". Folding never
  // lengthens a name: U+00DF is not expanded to "SS" and sorts after 'S' (0x53) by its own value.
  const Case cases[] = {
      {u"path", u"PATH", 0},
      {u"a", u"B", -1},
      // Upper-cased, letters come before '_' (0x5F).
      {u"_", u"a", 1},
      {u"ab", u"ABC", -1},
      // Letters beyond ASCII fold too, one code unit at a time.
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"\u03c3", u"\u03a3", 0},
      {u"\u00df", u"SS", 1},
  };
  for (const Case& c : cases) {
    const int result = platform::compare_ordinal_case_blind(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1: a result of 5 gives
    // 1 - 0 = 1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << platform::utf16_to_utf8_lossy(c.a) << " against " << platform::utf16_to_utf8_lossy(c.b);
  }
}
#endif

}  // namespace
