#pragma once
#include <string>
#include <utility>
#include <variant>

#include "util/json.h"

namespace orvane {

// Reply codes callers see, shared by every family.
enum ReplyCode : int {
  kOk = 0,
  kInternal = 2000,
  kAdminNeeded = 2001,
  kInvalid = 2002,
  kLoginNeeded = 2003,
  kQqMissing = 2004,
  kBusy = 503,  // answered with HTTP 503 and Retry-After: try again shortly
};

// Why an operation was refused: the reply code and message its caller sees,
// and data for the few refusals that carry some.
struct Failure {
  int code = kInternal;
  std::string message;
  Json data = Json::object();
};

inline Failure fail(int code, std::string message, Json data = Json::object()) {
  return Failure{code, std::move(message), std::move(data)};
}

// The value of an operation or why it was refused.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Success of an operation whose callers see only a message (and maybe data).
struct Done {
  std::string message;
  Json data = Json::object();
};

}  // namespace orvane
