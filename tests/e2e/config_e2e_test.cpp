// The files of settings centrala reads, end to end: the configuration file (a key given twice, an
// unknown key, a FIFO, a directory, a file too large), the systemd credential dbpassword (a FIFO,
// too large) and a SQLite --db that looks like a URI or is a symbolic link. Each refusal has its
// exit code and names the file and the key; nothing waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string kHost = CENTRALA_HOST_BINARY;

// What a case puts in its temporary directory before the run.
enum class Made { kNothing, kText, kFifo, kDirectory, kTooLarge };

struct ConfigCase {
  const char* name;
  std::vector<std::string> args;
  Made config;                  // at the path the args give with --config
  std::string configText;       // kText
  Made credential;              // creds/dbpassword, with CREDENTIALS_DIRECTORY=creds
  int status;
  std::vector<std::string> words;    // the log holds each
  std::vector<std::string> exists;   // files there afterwards
  std::vector<std::string> absent;   // files not there afterwards
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

const std::string kRunLine = "[run]\nline = \"file:/dev/null\"\nwait-ms = 50\nstop-after-idle = 0\n";
const std::vector<std::string> kRunToml = {"run", "--config", "site.toml"};
const std::vector<std::string> kRunIni = {"run", "--config", "site.ini"};
const std::string kServer = "postgresql://collector@127.0.0.1:1/centrala";

// The table is laid out by hand, a case to a few lines.
// clang-format off
std::vector<ConfigCase> Cases() {
  return {
      {"distinctKeysRun", kRunToml, Made::kText, kRunLine, Made::kNothing, 0, {"starting: line file:/dev/null"}, {}, {}},
      {"keyTwiceInToml", kRunToml, Made::kText, kRunLine + "line = \"tcp:127.0.0.1:9\"\n", Made::kNothing, 78,
       {"configuration file site.toml: run.line: given more than once"}, {}, {"centrala.db"}},
      {"keyTwiceInIni", kRunIni, Made::kText, "[run]\nline=file:/dev/null\nwait-ms=50\nwait-ms=60\n", Made::kNothing, 78,
       {"configuration file site.ini: run.wait-ms: given more than once"}, {}, {"centrala.db"}},
      {"keyTwiceOnceDottedOnceInItsSection", kRunToml, Made::kText, "run.wait-ms = 60\n" + kRunLine, Made::kNothing,
       78, {"site.toml: run.wait-ms: given more than once"}, {}, {}},
      {"keyTwiceInASectionGivenTwice", kRunToml, Made::kText,
       kRunLine + "[tariff]\ncurrency = \"EUR\"\n[run]\nwait-ms = 70\n", Made::kNothing, 78,
       {"site.toml: run.wait-ms: given more than once"}, {}, {}},
      {"flagTwice", {"calls", "--config", "site.toml", "--db", "none.db"}, Made::kText, "[calls]\njson\njson\n",
       Made::kNothing, 78, {"site.toml: calls.json: given more than once"}, {}, {}},
      {"unknownKeyInToml", kRunToml, Made::kText, kRunLine + "speed = 1\n", Made::kNothing, 78,
       {"configuration file site.toml: run.speed: unknown key"}, {}, {}},
      {"unknownKeyInIni", kRunIni, Made::kText, "[run]\nline=file:/dev/null\nspeed=1\n", Made::kNothing, 78,
       {"configuration file site.ini: run.speed: unknown key"}, {}, {}},
      {"configIsAFifo", kRunToml, Made::kFifo, "", Made::kNothing, 78,
       {"configuration file: site.toml: not a regular file"}, {}, {}},
      {"configIsADirectory", kRunToml, Made::kDirectory, "", Made::kNothing, 78,
       {"configuration file: site.toml: not a regular file"}, {}, {}},
      {"configTooLarge", kRunToml, Made::kTooLarge, "", Made::kNothing, 78,
       {"configuration file: site.toml: larger than 1048576 bytes"}, {}, {}},
      {"lineLeftCommentedOut", kRunToml, Made::kText, "[run]\n#line = \"/dev/ttyUSB0\"\nwait-ms = 50\n",
       Made::kNothing, 78, {"configuration file site.toml: run.line: not set"}, {}, {"centrala.db"}},
      {"lineGivenNowhere", {"run", "--workdir", "."}, Made::kNothing, "", Made::kNothing, 64, {"--line is required"},
       {}, {"centrala.db"}},
      {"configMissing", kRunToml, Made::kNothing, "", Made::kNothing, 66, {"configuration file: site.toml"}, {}, {}},
      {"credentialIsAFifo", {"calls", "--db", kServer}, Made::kNothing, "", Made::kFifo, 78,
       {"credential creds/dbpassword: not a regular file"}, {}, {}},
      {"credentialTooLarge", {"calls", "--db", kServer}, Made::kNothing, "", Made::kTooLarge, 78,
       {"credential creds/dbpassword: larger than 4096 bytes"}, {}, {}},
      {"credentialReadThenNoServer", {"calls", "--db", kServer}, Made::kNothing, "", Made::kText, 69,
       {"127.0.0.1"}, {}, {}},
      {"databaseThatLooksLikeAUriIsAPath",
       {"request", "add", "--db", "file:calls.db?nolock=1", "--create", "--site", "zagreb", "--new-site", "--dir", "201",
        "--cat", "5"},
       Made::kNothing, "", Made::kNothing, 0, {}, {"file:calls.db?nolock=1"}, {"calls.db"}},
      {"databaseThatIsASymbolicLink",
       {"request", "add", "--db", "link.db", "--create", "--site", "zagreb", "--new-site", "--dir", "201", "--cat", "5"},
       Made::kNothing, "",
       Made::kNothing, 74, {"database link.db"}, {}, {"real.db"}},
  };
}
// clang-format on

void Make(Made made, const std::string& path, const std::string& text) {
  switch (made) {
    case Made::kNothing:
      return;
    case Made::kText:
      fakes::WriteFile(path, text);
      return;
    case Made::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return;
    case Made::kDirectory:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      return;
    case Made::kTooLarge:
      fakes::WriteFile(path, std::string(2 << 20, '#'));
      return;
  }
}

class ConfigFileTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFileTest, IsReadWithoutWaitingAndRefusedWithItsExitCodeNamingFileAndKey) {
  const ConfigCase& c = GetParam();
  fakes::TempDir dir;
  for (std::size_t i = 0; i + 1 < c.args.size(); ++i) {
    if (c.args[i] == "--config") Make(c.config, c.args[i + 1], c.configText);
  }
  ASSERT_EQ(::mkdir("creds", 0700), 0);
  Make(c.credential, "creds/dbpassword", "secret\n");
  ASSERT_EQ(::symlink("real.db", "link.db"), 0);  // dangling until something makes real.db
  const fakes::ScopedEnv credentials("CREDENTIALS_DIRECTORY", "creds");
  const fakes::ScopedEnv noPasswordFile("PGPASSFILE", "/nonexistent");
  const Finished result = RunToEnd(kHost, c.args, "host.log", 30s);
  const std::string log = fakes::ReadFile("host.log");
  EXPECT_EQ(result.status, c.status) << log;
  for (const std::string& words : c.words) EXPECT_NE(log.find(words), std::string::npos) << words << " in\n" << log;
  EXPECT_EQ(log.find("INI was not able"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  for (const std::string& file : c.exists) EXPECT_TRUE(fakes::FileExists(file)) << file;
  for (const std::string& file : c.absent) EXPECT_FALSE(fakes::FileExists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigFileTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

}  // namespace
