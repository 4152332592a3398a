// What one run of the host has counted: the calls it stored and sent back, the lines the module
// cut and what it made of them, what the record files gained, and the requests it handed out. The
// closing summary prints it, and the work directory's counts add it up across runs.
#ifndef CENTRALA_APP_INGEST_TALLY_H
#define CENTRALA_APP_INGEST_TALLY_H

#include <cstdint>

namespace outcomes {

struct Tally {
  std::int64_t stored = 0;        // calls committed to the database
  std::int64_t alreadyStored = 0; // calls offered again whose origin was committed before
  std::int64_t refused = 0;       // StoreCall answers that sent a call back to the retry list
  std::int64_t logOnly = 0;       // calls no record file could take: only the log holds them
  // What became of the lines read, from the module's messages and the line's own ends.
  std::int64_t linesRead = 0;     // lines of at least one character, as the module cuts them
  std::int64_t received = 0;      // call lines the module recognised
  std::int64_t notCharged = 0;    // of them, calls without pulses: logged, not stored
  std::int64_t wrongDate = 0;     // calls whose start does not exist: set aside in PACKET.BAD
  std::int64_t tooShort = 0;      // lines that ended before their 60th character
  // What the record files gained in the passes (through the journal only).
  std::int64_t queued = 0;        // fresh calls the store refused, put in PACKET.LST
  std::int64_t givenUp = 0;       // calls set aside in PACKET.ERR after their retries
  std::int64_t setAsideBadDate = 0;  // calls set aside in PACKET.BAD, fresh or from the list
  std::int64_t handedOut = 0;     // requests given to the module
  std::int64_t finished = 0;      // requests finished (any outcome)
  std::int64_t failed = 0;        // requests finished with a status
  std::int64_t retried = 0;       // RetryRequest calls
  std::int64_t malformed = 0;     // requests finished "malformed" by the host, never handed out
};

}  // namespace outcomes

#endif
