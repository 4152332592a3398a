// Every text call-record mode writes to the host's log, readable here and Windows-1250 on the wire.
#ifndef CENTRALA_CALLRECORDS_MESSAGES_H
#define CENTRALA_CALLRECORDS_MESSAGES_H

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

}  // namespace callrecords::messages

#endif
