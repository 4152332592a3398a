// What becomes of one call: its message in the log, the offer to the host's store, and the record
// file for a call the host did not take or whose start is impossible.
//
//   start    resend   pulses  message                       then
//   valid    0        > 0     received                      offer to the host
//   valid    0        <= 0    received, no pulses           nothing more
//   valid    nonzero  any     sent again (n)                offer to the host
//   invalid  0        > 0     received, wrong date          PACKET.BAD
//   invalid  0        <= 0    received, no pulses           nothing more
//   invalid  nonzero  any     sent again (n), wrong date    PACKET.BAD
//
// An offer the host refuses goes back onto the retry list with resendCount raised, until the slot
// has been sent again three times; the fourth refusal puts it into PACKET.ERR. A call that PACKET.BAD
// cannot take because it is at the host's bound is kept in the log like one no file could take,
// and the bound is told at most once a minute.
#ifndef CENTRALA_CALLRECORDS_DISPOSITION_H
#define CENTRALA_CALLRECORDS_DISPOSITION_H

#include <cstdint>

#include "callrecords/call_record_buffer.h"
#include "host/host_context.h"

namespace callrecords {

inline constexpr std::int32_t kMaxResends = 3;  // offers from the retry list before a call is given up

// Where the call in the buffer comes from.
enum class Resend : std::int32_t {
  kFreshLine = 0,      // just received from the exchange
  kFromRetryList = 1,  // taken back from the retry list
};

// Reports and disposes of the call in buffer. A line that is not a call record is dropped without
// a word.
void ProcessCallRecord(const HostContext& context, const CallRecordBuffer& buffer, Resend resend);

// How often a record file at its bound is told.
inline constexpr std::int64_t kFullNoticeSeconds = 60;

// Forgets when a full record file was last told, as a fresh load of the module would (tests).
void ForgetFullNotices();

}  // namespace callrecords

#endif
