// What became of the lines read in a work directory, over every run since counting began there:
// the dispositions of the closing summary, added up in WORKDIR/centrala.counts for centrala
// status. The file is ours, plain text, a header line and then one "key value" a line:
//
//   centrala outcome counts 1
//   since 2026-03-01 10:00:00
//   stored 120
//   already-stored 0
//   ...
//
// It is replaced whole (a temporary file, fsync, rename, fsync of the directory), so a reader
// always finds one complete version. A run of call-record mode writes it at the end of a pass, at
// most every kWriteEveryMs, and once more when it stops. Before each write the journal's position
// is put on the disk: the file never counts a pass that the next run replays, so no line is
// counted twice. A crash loses the counts of the passes since the last write, and the call in hand
// may then be counted as "already stored" by the next run instead of "stored". The counts are
// statistics: a file that cannot be read or written is logged and never stops collecting.
#ifndef CENTRALA_APP_INGEST_OUTCOME_COUNTS_H
#define CENTRALA_APP_INGEST_OUTCOME_COUNTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "ingest/tally.h"

namespace recovery {
class Recovery;
}

namespace outcomes {

inline constexpr const char* kFile = "centrala.counts";
inline constexpr std::int64_t kWriteEveryMs = 10000;

struct Counts {
  std::string since;               // local time counting began here, "YYYY-MM-DD HH:MM:SS"
  std::int64_t stored = 0;         // calls committed to the database
  std::int64_t alreadyStored = 0;  // calls offered again whose line was stored before (a replay)
  std::int64_t notCharged = 0;     // call lines without pulses: logged, not stored
  std::int64_t badDate = 0;        // calls set aside in PACKET.BAD: their start does not exist
  std::int64_t tooShort = 0;       // lines that ended before their 60th character
  std::int64_t notRecords = 0;     // lines that are no call record
  std::int64_t queued = 0;         // fresh calls the store refused, put in PACKET.LST
  std::int64_t givenUp = 0;        // calls set aside in PACKET.ERR after their retries
  std::int64_t logOnly = 0;        // calls no record file could take: only the log holds them
  std::int64_t requeued = 0;       // calls moved from PACKET.ERR back to PACKET.LST (setaside requeue)
  bool operator==(const Counts&) const = default;
};

// base with a run's tally added.
Counts Plus(const Counts& base, const Tally& tally);

// The file's counts. Nothing when it does not exist (*error empty) or is not a counts file of ours
// (*error says why).
std::optional<Counts> Read(const std::string& path, std::string* error);
// Replaces the file with counts. False (and *error) when it could not be put on the disk; the
// file is then as it was.
bool Write(const std::string& path, const Counts& counts, std::string* error);
// The file's counts with more added to requeued, for setaside requeue (a missing file begins
// counting now). False (and *error) when it could not be read or written.
bool AddRequeued(const std::string& path, std::int64_t more, std::string* error);

// Every count under its key in the file ("stored", "already-stored", ...), in the file's order.
std::vector<std::pair<std::string, std::int64_t>> Listed(const Counts& counts);

// The file's counts for centrala status, one a line under the time counting began; or why there
// are none.
std::string Describe(const std::string& path);

// The counts of the work directory (the current one) during a run: what the file held when the
// run began, with the run's tally added.
class Keeper {
 public:
  // Reads the file. One that is not ours is logged and set aside as centrala.counts.bad, and
  // counting begins afresh. recovery: the journal's, whose position is synced before each write.
  Keeper(logging::Log& log, recovery::Recovery* recovery, std::int64_t writeEveryMs = kWriteEveryMs);

  // At the end of a pass: writes when writeEveryMs have passed since the last write (or none was
  // made) and the counts changed.
  void PassEnded(const Tally& tally, std::int64_t nowMs);
  // When the run stops.
  void Save(const Tally& tally);
  // The counts with the run's tally added, as the next write would put them.
  Counts Current(const Tally& tally) const { return Plus(base_, tally); }

 private:
  void WriteNow(const Counts& counts);

  logging::Log& log_;
  recovery::Recovery* recovery_;
  std::int64_t writeEveryMs_;
  Counts base_;
  Counts written_;
  bool everWritten_ = false;
  std::int64_t lastWriteMs_ = 0;
  bool failing_ = false;  // logged once per spell
};

}  // namespace outcomes

#endif
