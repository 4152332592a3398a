// How centrala refuses to go on: one Failure, the operator's message with the process's exit code.
// The constructors below are the one place that picks the exit code for each kind of fault; the
// code that finds a fault only says which kind it is.
#ifndef CENTRALA_APP_BASE_FAILURE_H
#define CENTRALA_APP_BASE_FAILURE_H

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/exit_codes.h"

namespace app {

struct Failure {
  int exitCode;              // the process's, from exit_codes.h
  std::string message;       // one line for the operator, without the program's name
  bool pointToHelp = false;  // a mistake in the command line's shape: say where the usage is

  // 64: the command line is wrong.
  static Failure Usage(std::string message) { return {kExitUsage, std::move(message)}; }
  // 64, followed by the pointer to --help.
  static Failure UsageWithHelp(std::string message) { return {kExitUsage, std::move(message), true}; }
  // 78: a setting that cannot be honoured, wherever it was given.
  static Failure Config(std::string message) { return {kExitConfig, std::move(message)}; }
  // 78: a mistake in the configuration file; the message says so.
  static Failure InConfigFile(const std::string& message) { return {kExitConfig, "configuration file: " + message}; }
  // 78: a value of the configuration file is refused; the message names the file and the key.
  static Failure InConfigFileAt(const std::string& file, const std::string& key, const std::string& problem) {
    return {kExitConfig, "configuration file " + file + ": " + key + ": " + problem};
  }
  // 66: the configuration file cannot be read.
  static Failure ConfigFileMissing(const std::string& message) {
    return {kExitNoInput, "configuration file: " + message};
  }
  // 66: a file to read is missing.
  static Failure NoInput(std::string message) { return {kExitNoInput, std::move(message)}; }
  // 69: the module, the line or the database server cannot be had.
  static Failure Unavailable(std::string message) { return {kExitUnavailable, std::move(message)}; }
  // 65: a file of the host's is not what it should be.
  static Failure Data(std::string message) { return {kExitData, std::move(message)}; }
  // 73: a file to write cannot be created.
  static Failure CantCreate(std::string message) { return {kExitCantCreate, std::move(message)}; }
  // 74: the database, the work directory or another file failed.
  static Failure Io(std::string message) { return {kExitIo, std::move(message)}; }
  // 77: the database server refused who we are or the password we gave.
  static Failure NoPerm(std::string message) { return {kExitNoPerm, std::move(message)}; }
  // 75: another host holds the work directory.
  static Failure Busy(std::string message) { return {kExitTempFail, std::move(message)}; }
};

// A step that gives nothing back: empty when it went well, so it is read as
// `if (app::Outcome failed = Step()) ...`.
using Outcome = std::optional<Failure>;

// A value, or the Failure that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : held_(std::move(value)) {}              // NOLINT: a value is a result
  Result(Failure failure) : held_(std::move(failure)) {}    // NOLINT: so is a failure
  explicit operator bool() const { return std::holds_alternative<T>(held_); }
  T& operator*() { return std::get<T>(held_); }
  const T& operator*() const { return std::get<T>(held_); }
  T* operator->() { return &std::get<T>(held_); }
  const T* operator->() const { return &std::get<T>(held_); }
  const Failure& failure() const { return std::get<Failure>(held_); }
  // A result equals a value when it holds that value; a failure equals none.
  friend bool operator==(const Result& result, const T& value) { return result && *result == value; }

 private:
  std::variant<T, Failure> held_;
};

}  // namespace app

#endif
