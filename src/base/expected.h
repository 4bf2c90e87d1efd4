// The result of every fallible operation: tl::expected that a caller cannot
// drop unnoticed. The compiler warns where a returned result is ignored
// (an error with -Werror=unused-result, as the build sets it), so an error
// is always looked at or passed on.
#pragma once

#include <tl/expected.hpp>

#include <utility>

namespace base {

template <class T, class E>
class [[nodiscard]] expected : public tl::expected<T, E> {
  using Base = tl::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  expected() = default;
  // From the plain type, as the monadic operations (and_then, map, ...) and
  // older code return it.
  expected(const Base& other) : Base(other) {}
  expected(Base&& other) : Base(std::move(other)) {}

  // One exact candidate, where tl's comparisons with an expected and with a
  // value would both fit (and their C++20 reversed forms).
  friend bool operator==(const expected& a, const expected& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

}  // namespace base

// tl's monadic operations (and_then, or_else) accept a function that
// returns one.
template <class T, class E>
struct tl::detail::is_expected_impl<base::expected<T, E>> : std::true_type {};
