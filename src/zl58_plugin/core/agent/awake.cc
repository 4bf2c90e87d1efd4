/*
 * Keeps a process activity alive on macOS for as long as a Token exists, by sending Objective-C
 * messages from plain C++; on other platforms only an empty hook is compiled. Token::begin stores
 * one retained activity object, moving passes that single reference from token to token, and the
 * destructor ends the activity before giving the reference up.
 */
#include "zl58_plugin/core/agent/awake.h"

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>

#include <string>
#include <utility>
#endif

namespace zl58_plugin::agent::awake {

void quitting() {}

#if defined(__APPLE__)
namespace mac {
namespace {

// Objective-C messages through the runtime's C interface, each cast to the
// method's own signature.
using Id = void*;

Id process_info() {
  const auto send = reinterpret_cast<Id (*)(Id, SEL)>(objc_msgSend);
  return send(reinterpret_cast<Id>(objc_getClass("NSProcessInfo")), sel_registerName("processInfo"));
}

void release(Id object) {
  reinterpret_cast<void (*)(Id, SEL)>(objc_msgSend)(object, sel_registerName("release"));
}

}  // namespace

Token Token::begin(std::string_view reason, std::uint64_t options) {
  Token token;
  const std::string text(reason);
  const auto string_with = reinterpret_cast<Id (*)(Id, SEL, const char*)>(objc_msgSend);
  Id alloc = reinterpret_cast<Id (*)(Id, SEL)>(objc_msgSend)(reinterpret_cast<Id>(objc_getClass("NSString")),
                                                              sel_registerName("alloc"));
  Id reason_object = string_with(alloc, sel_registerName("initWithUTF8String:"), text.c_str());
  const auto begin_activity = reinterpret_cast<Id (*)(Id, SEL, std::uint64_t, Id)>(objc_msgSend);
  Id activity = begin_activity(process_info(), sel_registerName("beginActivityWithOptions:reason:"), options,
                               reason_object);
  // The string came from alloc and init, so this code owns it and must release it.
  if (reason_object != nullptr) release(reason_object);
  if (activity != nullptr) {
    // This method returns an object the caller does not own; without the retain it could be gone
    // before the destructor sends endActivity:.
    reinterpret_cast<Id (*)(Id, SEL)>(objc_msgSend)(activity, sel_registerName("retain"));
    token.activity_ = activity;
  }
  return token;
}

Token::Token(Token&& other) noexcept : activity_(std::exchange(other.activity_, nullptr)) {}

Token& Token::operator=(Token&& other) noexcept {
  // After the swap `other` holds this token's former activity and ends it when it is itself
  // destroyed, not at the assignment.
  std::swap(activity_, other.activity_);
  return *this;
}

Token::~Token() {
  if (activity_ == nullptr) return;
  reinterpret_cast<void (*)(Id, SEL, Id)>(objc_msgSend)(process_info(), sel_registerName("endActivity:"), activity_);
  release(activity_);
}

}  // namespace mac
#endif

}  // namespace zl58_plugin::agent::awake
