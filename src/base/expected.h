// The result of every fallible operation: tl::expected that a caller cannot
// drop unnoticed. The compiler warns where a returned result is ignored
// (an error with -Werror=unused-result, as the build sets it), so an error
// is always looked at or passed on.
#pragma once

#include <tl/expected.hpp>

#include <type_traits>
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

  // Comparisons that take this type as it is, where tl's (which take the
  // plain type) and a conversion would otherwise tie: with another result,
  // with an error, with a value.
  friend bool operator==(const expected& a, const expected& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  friend bool operator==(const expected& a, const tl::unexpected<E>& e) { return static_cast<const Base&>(a) == e; }
  template <class U>
    requires(!std::is_base_of_v<Base, U> && !std::is_same_v<U, tl::unexpected<E>>)
  friend bool operator==(const expected& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

}  // namespace base

// tl's monadic operations (and_then, or_else) accept a function that
// returns one.
template <class T, class E>
struct tl::detail::is_expected_impl<base::expected<T, E>> : std::true_type {};
