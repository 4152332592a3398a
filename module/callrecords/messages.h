// Every text call-record mode writes to the host's log, readable here and Windows-1250 on the wire,
// and the words that tell them apart: a host reads the log by them (ours counts what became of each
// line, and never holds back a call's own texts), so they are checked against the texts below.
#ifndef CENTRALA_CALLRECORDS_MESSAGES_H
#define CENTRALA_CALLRECORDS_MESSAGES_H

#include <string_view>

#include "platform/cp1250.h"

namespace callrecords::messages {

using platform::Cp1250;

inline constexpr auto kShortLine = Cp1250(u8"Primljeni su podaci premale dužine");

// A charged call; extension, dialled number, pulses, day, month, year, hour, minute.
inline constexpr auto kReceived =
    Cp1250(u8"Primljeno je - Razgovor sa broja %s, pozvano %s, impulsi %d, početak %02d.%02d.%04d. %02d:%02d");
// A call without pulses; extension, dialled number, day, month, year, hour, minute.
inline constexpr auto kReceivedNoPulses =
    Cp1250(u8"Primljeno je - poziv BEZ impulsa sa broja %s, pozvano %s, početak %02d.%02d.%04d. %02d:%02d");
// A call offered again; resend count, extension, dialled number, pulses, day, month, year, hour, minute.
inline constexpr auto kResent = Cp1250(
    u8"Ponovo se šalje (%d) - Razgovor sa broja %s, pozvano %s, impulsi %d, početak %02d.%02d.%04d. %02d:%02d");
// A charged call with an impossible start; wrong date, extension, dialled number, pulses.
inline constexpr auto kReceivedWrongDate =
    Cp1250(u8"Primljeno je - Razgovor s pogrešnim datumom <%s>, sa broja %s, pozvano %s, impulsi %d");
// A call without pulses and with an impossible start; extension, dialled number.
inline constexpr auto kReceivedNoPulsesWrongDate = Cp1250(u8"Primljeno je - poziv BEZ impulsa sa broja %s, pozvano %s");
// A queued call whose start no longer exists; resend count, wrong date, extension, dialled number, pulses.
inline constexpr auto kResentWrongDate =
    Cp1250(u8"Ponovo se šalje (%d) - Razgovor s pogrešnim datumom <%s>, sa broja %s, pozvano %s, impulsi %d");

// A call that could not be written to its record file; file name, the call line. The log then holds
// the only copy of the call, so the whole line goes into it.
inline constexpr auto kNotKept = Cp1250(u8"Poziv nije zapisan u datoteku %s, podaci poziva: <%s>");

// A record file at the bound the host set; file name, the bound in bytes. Said at most once a
// minute; each call it refuses then has its own kNotKept.
inline constexpr auto kFileFull = Cp1250(
    u8"Datoteka %s dosegla je najveću dopuštenu veličinu od %llu bajtova: pozivi s pogrešnim datumom "
    u8"zapisuju se samo u dnevnik");

// How the texts begin, and words inside them, byte for byte as the host receives them.
inline constexpr auto kReceivedLead = Cp1250(u8"Primljeno je ");           // every call line received
inline constexpr auto kResentLead = Cp1250(u8"Ponovo se šalje ");          // every call offered again
inline constexpr auto kNotKeptLead = Cp1250(u8"Poziv nije zapisan ");      // kNotKept: the log keeps the call
inline constexpr auto kNoPulsesWords = Cp1250(u8"poziv BEZ impulsa");      // a call line received without pulses
inline constexpr auto kWrongDateWords = Cp1250(u8"pogrešnim datumom");     // a charged call set aside in PACKET.BAD

namespace checks {
template <std::size_t N, std::size_t M>
constexpr bool Begins(const platform::Cp1250Text<N>& text, const platform::Cp1250Text<M>& lead) {
  return std::string_view(text.bytes).starts_with(lead.bytes);
}
template <std::size_t N, std::size_t M>
constexpr bool Holds(const platform::Cp1250Text<N>& text, const platform::Cp1250Text<M>& words) {
  return std::string_view(text.bytes).find(words.bytes) != std::string_view::npos;
}
}  // namespace checks

static_assert(checks::Begins(kReceived, kReceivedLead) && checks::Begins(kReceivedNoPulses, kReceivedLead) &&
              checks::Begins(kReceivedWrongDate, kReceivedLead) &&
              checks::Begins(kReceivedNoPulsesWrongDate, kReceivedLead));
static_assert(checks::Begins(kResent, kResentLead) && checks::Begins(kResentWrongDate, kResentLead));
static_assert(checks::Begins(kNotKept, kNotKeptLead));
static_assert(!checks::Begins(kShortLine, kReceivedLead) && !checks::Begins(kFileFull, kReceivedLead) &&
              !checks::Begins(kShortLine, kNotKeptLead) && !checks::Begins(kFileFull, kNotKeptLead));
static_assert(checks::Holds(kReceivedNoPulses, kNoPulsesWords) &&
              checks::Holds(kReceivedNoPulsesWrongDate, kNoPulsesWords) && !checks::Holds(kReceived, kNoPulsesWords) &&
              !checks::Holds(kReceivedWrongDate, kNoPulsesWords));
// A call without pulses is not set aside, whatever its date.
static_assert(checks::Holds(kReceivedWrongDate, kWrongDateWords) && checks::Holds(kResentWrongDate, kWrongDateWords) &&
              !checks::Holds(kReceived, kWrongDateWords) && !checks::Holds(kReceivedNoPulses, kWrongDateWords) &&
              !checks::Holds(kReceivedNoPulsesWrongDate, kWrongDateWords));

}  // namespace callrecords::messages

#endif
