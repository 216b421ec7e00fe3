// Which sanitizer instruments this test program. A sanitizer build runs the
// native tests again for what its instrumentation finds; a case that is
// dear there only for its size (a deep tree, many runs) can be smaller,
// the native build checking the size itself.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INTAKE_TEST_THREAD_SANITIZER
#endif
#if __has_feature(address_sanitizer)
#define INTAKE_TEST_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(INTAKE_TEST_THREAD_SANITIZER)
#define INTAKE_TEST_THREAD_SANITIZER
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(INTAKE_TEST_ADDRESS_SANITIZER)
#define INTAKE_TEST_ADDRESS_SANITIZER
#endif

namespace intake_test {

#ifdef INTAKE_TEST_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#ifdef INTAKE_TEST_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
inline constexpr bool kSanitized = kThreadSanitizer || kAddressSanitizer;

}  // namespace intake_test
