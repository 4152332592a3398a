// Call lines made from a seed: a realistic day of an exchange, mostly charged calls with a real start
// in the recent past, and among them every kind of line the module must cope with: calls without
// pulses, impossible dates, lines over 60 characters, lines cut short, lines whose column 20 is not a
// space, stray control bytes and leading blanks. The same seed and the same day give the same lines.
#ifndef CENTRALA_SIMULATOR_GENERATOR_H
#define CENTRALA_SIMULATOR_GENERATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "call_line.h"
#include "civil_time.h"
#include "random.h"

namespace sim {

// How a generated line was made.
enum class Shape {
  kCharged,                 // a call with pulses and a real start
  kWithoutPulses,           // pulse columns 0000 or blank
  kWrongDate,               // month 00 or 13, day 00 or 32, 30 February, 29 February of a common year, ...
  kWrongDateWithoutPulses,  // both of the above
  kLong,                    // a charged call followed by more characters
  kControlBytes,            // a charged call with control bytes among its characters
  kLeadingBlanks,           // a charged call after spaces and a TAB
  kCutShort,                // the first 1-59 characters of a charged call
  kControlByteInstead,      // a charged call with one character replaced by a control byte
  kNotARecord,              // column 20 holds a hyphen or a digit
};

struct GeneratedLine {
  Shape shape = Shape::kCharged;
  std::string bytes;     // as sent, without the CR LF
  Expectation intended;  // what the line was made to mean; received is left empty
};

// count lines for an exchange whose clock shows now. Every real start lies 1 to 40 days before now, so
// the year the module infers for it is the year it was made with, as long as the module reads the line
// within ten months; a 29 February appears as a real start only in a leap year.
std::vector<GeneratedLine> GenerateLines(std::uint64_t seed, int count, const CivilTime& now);

// 1 to 80 random bytes, none of them CR or LF or 0, for an exchange that prints garbage between lines.
std::string GarbageBurst(Random& random);

}  // namespace sim

#endif
