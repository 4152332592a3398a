// The log's conversion of the module's Windows-1250 texts: every byte, with the five the code page
// leaves undefined shown as U+FFFD and the text after them kept. And its lines with and without
// journald: a priority prefix instead of the date and time on journald's stream, never in the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "platform/cp1250.h"

namespace {

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(LogConversion, TurnsEveryByteIntoItsCharacter) {
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const char32_t expected = b < 0x80 ? static_cast<char32_t>(b) : platform::kCp1250High[b - 0x80];
    const std::string want = expected == 0 && b != 0 ? "\xEF\xBF\xBD" : Utf8Of(expected);
    EXPECT_EQ(logging::Utf8FromCp1250(std::string_view(&byte, 1)), want) << "byte " << b;
  }
}

TEST(LogConversion, GoesOnAfterEachUndefinedByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string converted = logging::Utf8FromCp1250(all);
  std::size_t replacements = 0;
  for (std::size_t at = converted.find("\xEF\xBF\xBD"); at != std::string::npos;
       at = converted.find("\xEF\xBF\xBD", at + 1)) {
    ++replacements;
  }
  EXPECT_EQ(replacements, 5u);
  EXPECT_EQ(converted.substr(converted.size() - 2), "\xCB\x99") << "the last byte, 0xFF, is U+02D9";
}

TEST(LogConversion, ShowsCroatianLettersOfTheModulesMessages) {
  EXPECT_EQ(logging::Utf8FromCp1250("po\xE8" "etak \x9A\x9E\xE6\xF0"), "početak šžćđ");
}

// The device and inode of an open file as systemd writes them into JOURNAL_STREAM.
std::string StreamOf(std::FILE* file, long long inodeOffset = 0) {
  struct stat status {};
  EXPECT_EQ(::fstat(::fileno(file), &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(static_cast<long long>(status.st_ino) + inodeOffset);
}

struct JournalStream {
  const char* name;
  bool set;
  const char* literal;    // the whole value, when not null
  long long inodeOffset;  // else the file's own "DEV:INO", its inode moved by this
  const char* suffix;     // and this after it
  bool isJournal;
};

class StandardErrorIsJournal : public testing::TestWithParam<JournalStream> {};

TEST_P(StandardErrorIsJournal, WhenJournalStreamNamesItsDeviceAndInode) {
  const JournalStream& c = GetParam();
  fakes::TempDir dir;
  std::FILE* out = std::fopen("stderr.log", "w");
  ASSERT_NE(out, nullptr);
  const std::string value = c.literal != nullptr ? c.literal : StreamOf(out, c.inodeOffset) + c.suffix;
  const fakes::ScopedEnv stream("JOURNAL_STREAM", c.set ? value.c_str() : nullptr);
  EXPECT_EQ(logging::WritesToJournal(::fileno(out)), c.isJournal) << "JOURNAL_STREAM=" << value;
  std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardErrorIsJournal,
    testing::Values(JournalStream{"Unset", false, nullptr, 0, "", false},
                    JournalStream{"ThisFile", true, nullptr, 0, "", true},
                    JournalStream{"AnotherInode", true, nullptr, 1, "", false},
                    JournalStream{"TrailingText", true, nullptr, 0, "x", false},
                    JournalStream{"Empty", true, "", 0, "", false},
                    JournalStream{"NoInode", true, "8", 0, "", false},
                    JournalStream{"NotNumbers", true, "journal:stream", 0, "", false}),
    [](const testing::TestParamInfo<JournalStream>& info) { return std::string(info.param.name); });

TEST(LogLines, OnJournaldsStreamCarryPrioritiesAndNoTimeWhileTheCopyKeepsItsTimes) {
  const std::string now = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  const std::regex stamped(now + "storing failed\n2026-03-01 10:20:30 početak\n" + now + "line lost\n");
  for (const bool underJournal : {true, false}) {
    SCOPED_TRACE(underJournal ? "under journald" : "on a terminal");
    fakes::TempDir dir;
    std::FILE* out = std::fopen("stderr.log", "w");
    std::FILE* copy = std::fopen("copy.log", "w");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(copy, nullptr);
    const std::string stream = StreamOf(out);
    {
      const fakes::ScopedEnv variable("JOURNAL_STREAM", underJournal ? stream.c_str() : nullptr);
      logging::Log log(logging::WritesToJournal(::fileno(out)), copy, out);
      COleDateTime when;
      when.SetDateTime(2026, 3, 1, 10, 20, 30);
      log.Host(logging::Severity::kWarning, "storing failed");
      log.Module(when, "po\xE8" "etak");
      log.Host(logging::Severity::kError, "line lost");
    }
    std::fclose(out);
    std::fclose(copy);
    const std::string lines = fakes::ReadFile("stderr.log");
    if (underJournal) {
      EXPECT_EQ(lines, "<4>storing failed\n<6>početak\n<3>line lost\n");
    } else {
      EXPECT_TRUE(std::regex_match(lines, stamped)) << lines;
    }
    const std::string copied = fakes::ReadFile("copy.log");
    EXPECT_TRUE(std::regex_match(copied, stamped)) << copied;
  }
}

// What the log writes of a stream of messages, one kind held back past its first lines in a
// minute. An event is a module text (Windows-1250), a host text, a tick of the host's loop, the
// clock moving on or a look at how many lines are written by then; the lines are compared without
// their date and time.
struct LimitEvent {
  enum Type { kModule, kHost, kTick, kAdvance, kLook } type;
  std::string text;         // kModule, kHost
  std::int64_t value = 0;   // kAdvance: milliseconds; kLook: lines written
  int times = 1;            // the same event this many times
};

struct LimitCase {
  const char* name;
  std::vector<LimitEvent> events;
  std::vector<std::string> lines;  // what the log holds once it is gone
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

const std::string kShort = "Primljeni su podaci premale du\x9Eine";  // Windows-1250
const std::string kShortUtf8 = "Primljeni su podaci premale dužine";
const std::string kCall = "Primljeno je - poziv BEZ impulsa sa broja 201, pozvano 0915551234";
const std::string kNotKept = "Poziv nije zapisan u datoteku PACKET.BAD, podaci poziva: <13141025 0230  0003>";
const std::string kResent = "Ponovo se \x9A" "alje (1) - Razgovor sa broja 201";
const std::string kResentUtf8 = "Ponovo se šalje (1) - Razgovor sa broja 201";

LimitEvent Module(std::string text, int times = 1) { return {LimitEvent::kModule, std::move(text), 0, times}; }
LimitEvent Host(std::string text, int times = 1) { return {LimitEvent::kHost, std::move(text), 0, times}; }
LimitEvent Tick() { return {LimitEvent::kTick, {}, 0, 1}; }
LimitEvent Advance(std::int64_t ms) { return {LimitEvent::kAdvance, {}, ms, 1}; }
LimitEvent Look(std::int64_t lines) { return {LimitEvent::kLook, {}, lines, 1}; }

std::vector<std::string> Times(const std::string& line, int times) { return std::vector<std::string>(times, line); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<LimitCase> LimitCases() {
  return {
      {"FewOfAKindAreWrittenWhole", {Module(kShort, 5)}, Times(kShortUtf8, 5)},
      {"TheRestOfTheMinuteIsOneLineWhenItEnds",
       {Module(kShort, 1000), Advance(59999), Tick(), Look(5), Advance(1), Tick(), Look(6)},
       Join({Times(kShortUtf8, 5), {"995 more like this: " + kShortUtf8}})},
      {"AnotherKindTellsWhatWasHeldBackBeforeIt",
       {Module(kShort, 8), Host("database: storing calls again"), Module(kShort, 2)},
       Join({Times(kShortUtf8, 5), {"3 more like this: " + kShortUtf8, "database: storing calls again",
                                    "2 more like this: " + kShortUtf8}})},
      {"ACallsOwnTextsAreNeverHeldBack",
       {Module(kShort, 6), Module(kCall, 7), Module(kNotKept, 7), Module(kResent, 7)},
       Join({Times(kShortUtf8, 5), {"1 more like this: " + kShortUtf8}, Times(kCall, 7), Times(kNotKept, 7),
             Times(kResentUtf8, 7)})},
      {"OtherNumbersAreTheSameKind",
       {Host("1240 bytes received"), Host("1241 bytes received", 5), Host("98 bytes received")},
       Join({{"1240 bytes received"}, Times("1241 bytes received", 4), {"2 more like this: 98 bytes received"}})},
      {"OtherWordsAreAnotherKind",
       {Module(kShort, 5), Host("line lost", 5), Module(kShort)},
       Join({Times(kShortUtf8, 5), Times("line lost", 5), {"1 more like this: " + kShortUtf8}})},
      {"ANewMinuteWritesTheFirstFewAgain",
       {Module(kShort, 6), Advance(60000), Module(kShort, 6)},
       Join({Times(kShortUtf8, 5), {"1 more like this: " + kShortUtf8}, Times(kShortUtf8, 5),
             {"1 more like this: " + kShortUtf8}})},
      {"HeldBackLinesOfSeveralKindsAreToldInTheOrderTheyBegan",
       {Module(kShort, 5), Host("line lost", 5), Host("line lost"), Module(kShort, 2), Module(kCall)},
       Join({Times(kShortUtf8, 5), Times("line lost", 5),
             {"1 more like this: line lost", "2 more like this: " + kShortUtf8, kCall}})},
  };
}

class LogLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LogLimit, HoldsBackAFloodOfOneKindAndTellsHowMany) {
  const LimitCase& c = GetParam();
  fakes::TempDir dir;
  std::FILE* out = std::fopen("stderr.log", "w");
  std::FILE* copy = std::fopen("copy.log", "w");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(copy, nullptr);
  std::int64_t nowMs = 1000;
  {
    logging::Log log(false, copy, out, [&] { return nowMs; });
    COleDateTime when;
    when.SetDateTime(2026, 3, 1, 10, 20, 30);
    for (const LimitEvent& e : c.events) {
      for (int i = 0; i < e.times; ++i) {
        switch (e.type) {
          case LimitEvent::kModule:
            log.Module(when, e.text.c_str());
            break;
          case LimitEvent::kHost:
            log.Host(logging::Severity::kInfo, e.text);
            break;
          case LimitEvent::kTick:
            log.Tick();
            break;
          case LimitEvent::kAdvance:
            nowMs += e.value;
            break;
          case LimitEvent::kLook: {
            std::fflush(copy);
            const std::string text = fakes::ReadFile("copy.log");
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), e.value) << text;
            break;
          }
        }
      }
    }
  }
  std::fclose(out);
  std::fclose(copy);
  for (const char* file : {"stderr.log", "copy.log"}) {
    std::vector<std::string> lines;
    std::istringstream text(fakes::ReadFile(file));
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(std::string("2026-03-01 10:20:30 ").size()));
    EXPECT_EQ(lines, c.lines) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogLimit, testing::ValuesIn(LimitCases()),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
