// How the host's tests read the store's answers (app::Result and app::Outcome): a failure shows
// the store's words in the test's message, and a value is taken out in one step.
#ifndef CENTRALA_TESTS_APP_STORE_ANSWERS_H
#define CENTRALA_TESTS_APP_STORE_ANSWERS_H

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/failure.h"
#include "store/store.h"

namespace app {

inline void PrintTo(const Failure& failure, std::ostream* out) {
  *out << "failure " << failure.exitCode << ": " << failure.message;
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result) {
    *out << testing::PrintToString(*result);
  } else {
    PrintTo(result.failure(), out);
  }
}

}  // namespace app

namespace answers {

// The failure an answer holds, if any.
inline const app::Failure* FailureOf(const app::Outcome& outcome) { return outcome ? &*outcome : nullptr; }
template <typename T>
const app::Failure* FailureOf(const app::Result<T>& result) {
  return result ? nullptr : &result.failure();
}

// Passes when the step went well, else fails with the store's words.
inline testing::AssertionResult Works(const app::Outcome& outcome) {
  if (!outcome) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed: " << outcome->message;
}

template <typename T>
testing::AssertionResult Works(const app::Result<T>& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed: " << result.failure().message;
}

// The value of an answer; a failed one fails the test with the store's words and gives T's empty
// value, which no test takes for a stored row.
template <typename T>
T Held(app::Result<T> result) {
  if (result) return std::move(*result);
  ADD_FAILURE() << "the store failed: " << result.failure().message;
  return T{};
}

// Passes when the answer is a failure whose message holds text.
template <typename Answer>
testing::AssertionResult FailsSaying(const Answer& answer, const std::string& text) {
  const app::Failure* failure = FailureOf(answer);
  if (failure == nullptr) return testing::AssertionFailure() << "did not fail";
  if (failure->message.find(text) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed without \"" << text << "\": " << failure->message;
}

// The message of a failed answer; a value fails the test.
template <typename T>
std::string Why(const app::Result<T>& result) {
  if (!result) return result.failure().message;
  ADD_FAILURE() << "the store did not fail";
  return {};
}

inline std::string Why(const app::Outcome& outcome) {
  if (outcome) return outcome->message;
  ADD_FAILURE() << "the store did not fail";
  return {};
}

// HasOrigin as the recovery asks it: nothing when the store cannot tell.
inline std::optional<bool> Known(const app::Result<bool>& has) {
  return has ? std::optional<bool>(*has) : std::nullopt;
}

// FetchDue as a test reads it: what it found, with the request put in request (left as it was
// when nothing is due or the store fails).
inline app::Result<store::Fetched> FetchInto(store::Database& db, const std::string& site,
                                             store::RequestRow& request) {
  app::Result<store::Due> due = db.FetchDue(site);
  if (!due) return due.failure();
  if (due->fetched != store::Fetched::kNone) request = due->request;
  return due->fetched;
}

}  // namespace answers

#endif
