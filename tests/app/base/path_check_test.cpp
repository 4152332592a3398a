// What a user is told of a path the host cannot use: missing, not a directory, or there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/exit_codes.h"
#include "base/path_check.h"
#include "fakes/temp_dir.h"

namespace {

TEST(CheckPresent, TellsMissingFromThereAndFromNotADirectory) {
  fakes::TempDir dir;
  fakes::WriteFile("calls.db", "x");
  ::mkdir("work", 0750);
  struct Case {
    const char* path;
    app::PathKind kind;
    const char* hint;
    int exitCode;  // 0: there
    const char* message;
  } cases[] = {
      {"calls.db", app::PathKind::kAny, "", 0, ""},
      {"work", app::PathKind::kDirectory, "", 0, ""},
      {"work", app::PathKind::kAny, "", 0, ""},
      {"absent.db", app::PathKind::kAny, "", app::kExitNoInput, "database absent.db does not exist"},
      {"absent.db", app::PathKind::kAny, "give --create to make it", app::kExitNoInput,
       "database absent.db does not exist; give --create to make it"},
      {"calls.db/inner", app::PathKind::kAny, "", app::kExitNoInput, "database calls.db/inner does not exist"},
      {"calls.db", app::PathKind::kDirectory, "", app::kExitNoInput, "database calls.db is not a directory"},
  };
  for (const Case& c : cases) {
    const app::Outcome outcome = app::CheckPresent(c.path, "database", c.kind, c.hint);
    if (c.exitCode == 0) {
      EXPECT_FALSE(outcome) << c.path << ": " << outcome->message;
      continue;
    }
    ASSERT_TRUE(outcome) << c.path;
    EXPECT_EQ(outcome->exitCode, c.exitCode) << c.path;
    EXPECT_EQ(outcome->message, c.message);
  }
}

}  // namespace
