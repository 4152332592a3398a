#include "generator.h"

#include <array>
#include <cstdio>

namespace sim {
namespace {

// Control bytes the module drops; 0 is left out so that the truth file stays readable as text.
constexpr std::array<char, 7> kControlBytes{'\x01', '\x07', '\t', '\x0b', '\x0c', '\x1b', '\x1f'};

struct Weighted {
  Shape shape;
  int weight;  // out of 100
};
constexpr std::array<Weighted, 10> kMix{{
    {Shape::kCharged, 70},
    {Shape::kWithoutPulses, 7},
    {Shape::kWrongDate, 5},
    {Shape::kWrongDateWithoutPulses, 2},
    {Shape::kLong, 3},
    {Shape::kControlBytes, 4},
    {Shape::kLeadingBlanks, 2},
    {Shape::kCutShort, 3},
    {Shape::kControlByteInstead, 2},
    {Shape::kNotARecord, 2},
}};

Shape PickShape(Random& random) {
  int roll = random.Between(0, 99);
  for (const Weighted& entry : kMix) {
    if (roll < entry.weight) return entry.shape;
    roll -= entry.weight;
  }
  return Shape::kCharged;
}

std::string Digits(Random& random, int count) {
  std::string digits;
  for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + random.Between(0, 9)));
  return digits;
}

void Put(std::string& line, Column column, const std::string& text) { line.replace(column.first, column.width, text); }

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// A start with month, day, hour and minute that name no real date or time in the year the module will
// infer for the month.
CivilTime WrongStart(Random& random, const CivilTime& now) {
  CivilTime start{now.year, random.Between(1, 12), 1, random.Between(0, 23), random.Between(0, 59), 0};
  start.day = random.Between(1, DaysInMonth(start.year, start.month));
  switch (random.Between(0, 7)) {
    case 0: start.month = 13; break;
    case 1: start.month = 0; break;
    case 2: start.day = 0; break;
    case 3: start.day = 32; break;
    case 4: start.hour = 24; break;
    case 5: start.minute = 60; break;
    case 6: start.month = 4; start.day = 31; break;
    default: {
      start.month = 2;
      const int inferred = 2 > now.month ? now.year - 1 : now.year;
      start.day = IsLeapYear(inferred) ? 30 : 29;
      break;
    }
  }
  return start;
}

// Each draw is its own statement: the order in which a call's arguments are evaluated is not fixed,
// and the same seed must give the same lines whatever the compiler.
std::string DialledNumber(Random& random) {
  std::string number;
  switch (random.Between(0, 3)) {
    case 0:  // local
      return Digits(random, random.Between(6, 7));
    case 1:  // mobile
      return "09" + Digits(random, random.Between(7, 8));
    case 2:  // another town
      number = "0" + std::to_string(random.Between(1, 5));
      return number + Digits(random, 7);
    default:  // abroad
      number = "00" + std::to_string(random.Between(30, 49));
      return number + Digits(random, random.Between(8, 10));
  }
}

// A call line of 60 columns with the given start (which may be impossible) and pulses (0: none).
GeneratedLine CallLine(Random& random, const CivilTime& start, int pulses) {
  GeneratedLine made{Shape::kCharged, std::string(kLineLength, ' '), {}};
  std::string& line = made.bytes;
  Expectation& intended = made.intended;

  Put(line, kMonthColumns, TwoDigits(start.month));
  Put(line, kDayColumns, TwoDigits(start.day));
  Put(line, kHourColumns, TwoDigits(start.hour));
  Put(line, kMinuteColumns, TwoDigits(start.minute));
  const int minutes = random.Between(0, 3) == 0 ? random.Between(10, 59) : random.Between(0, 9);
  const int seconds = random.Between(0, 59);
  Put(line, kDurationMinutesColumns, TwoDigits(minutes));
  Put(line, kDurationSecondsColumns, TwoDigits(seconds));
  char field[8];
  if (pulses > 0) {
    std::snprintf(field, sizeof field, random.Between(0, 4) == 0 ? "%4d" : "%04d", pulses);
  } else {
    std::snprintf(field, sizeof field, "%s", random.Between(0, 1) == 0 ? "0000" : "    ");
  }
  Put(line, kPulsesColumns, field);
  line.replace(23, 2, TwoDigits(random.Between(1, 16)));  // the trunk, which the module does not read

  const std::string dialled = DialledNumber(random);
  line.replace(kDialledNumberColumns.first + (random.Between(0, 9) == 0 ? 1 : 0), dialled.size(), dialled);
  const std::string extension = std::to_string(random.Between(0, 2) == 0 ? random.Between(1000, 2999)
                                                                           : random.Between(100, 399));
  line.replace(kExtensionColumns.first + kExtensionColumns.width - extension.size(), extension.size(), extension);

  intended.expect = pulses <= 0 ? Expect::kNoPulses : IsValid(start) ? Expect::kStored : Expect::kBadDate;
  if (IsValid(start)) intended.start = start;
  intended.durationSeconds = minutes * 60 + seconds;
  intended.pulses = pulses;
  intended.dialledNumber = dialled;
  intended.extension = extension;
  return made;
}

GeneratedLine Charged(Random& random, const CivilTime& now, int pulses) {
  CivilTime start = DaysBefore(now, random.Between(1, 40));
  start.hour = random.Between(0, 23);
  start.minute = random.Between(0, 59);
  start.second = 0;
  return CallLine(random, start, pulses);
}

int SomePulses(Random& random) { return random.Between(0, 9) == 0 ? random.Between(100, 999) : random.Between(1, 60); }

char SomeControlByte(Random& random) {
  return kControlBytes[static_cast<std::size_t>(random.Between(0, static_cast<int>(kControlBytes.size()) - 1))];
}

Expectation Bare(Expect expect) {
  Expectation expectation;
  expectation.expect = expect;
  return expectation;
}

GeneratedLine Make(Shape shape, Random& random, const CivilTime& now) {
  GeneratedLine made;
  if (shape == Shape::kWrongDate || shape == Shape::kWrongDateWithoutPulses) {
    const CivilTime start = WrongStart(random, now);
    made = CallLine(random, start, shape == Shape::kWrongDate ? SomePulses(random) : 0);
  } else {
    made = Charged(random, now, shape == Shape::kWithoutPulses ? 0 : SomePulses(random));
  }
  made.shape = shape;
  std::string& line = made.bytes;
  switch (shape) {
    case Shape::kLong: {
      const int extra = random.Between(1, 20);
      for (int i = 0; i < extra; ++i)
        line.push_back(static_cast<char>(random.Between(0, 3) == 0 ? ' ' : 'A' + random.Between(0, 25)));
      break;
    }
    case Shape::kControlBytes: {
      const int count = random.Between(1, 3);
      for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(random.Between(0, static_cast<int>(line.size())));
        line.insert(at, 1, SomeControlByte(random));
      }
      break;
    }
    case Shape::kLeadingBlanks: {
      const int count = random.Between(1, 4);
      for (int i = 0; i < count; ++i) line.insert(0, 1, random.Between(0, 2) == 0 ? '\t' : ' ');
      break;
    }
    case Shape::kCutShort:
      line.resize(static_cast<std::size_t>(random.Between(1, static_cast<int>(kLineLength) - 1)));
      made.intended = Bare(Expect::kTooShort);
      break;
    case Shape::kControlByteInstead:
      line[static_cast<std::size_t>(random.Between(0, static_cast<int>(kLineLength) - 1))] = SomeControlByte(random);
      made.intended = Bare(Expect::kTooShort);
      break;
    case Shape::kNotARecord:
      line[kSeparatorColumn] = random.Between(0, 1) == 0 ? '-' : static_cast<char>('0' + random.Between(0, 9));
      made.intended = Bare(Expect::kNotARecord);
      break;
    default:
      break;
  }
  return made;
}

}  // namespace

std::vector<GeneratedLine> GenerateLines(std::uint64_t seed, int count, const CivilTime& now) {
  Random random(seed);
  std::vector<GeneratedLine> lines;
  lines.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) lines.push_back(Make(PickShape(random), random, now));
  return lines;
}

std::string GarbageBurst(Random& random) {
  std::string burst(static_cast<std::size_t>(random.Between(1, 80)), '\0');
  for (char& c : burst) {
    do c = static_cast<char>(random.Between(1, 255));
    while (c == '\r' || c == '\n');
  }
  return burst;
}

}  // namespace sim
