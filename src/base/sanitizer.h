// Whether this build runs under ThreadSanitizer: tests that only render
// audio on one thread skip the sanitized rerun, where they cost ten times as
// much and can find nothing.
#pragma once

namespace base {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace base
