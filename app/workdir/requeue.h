// centrala setaside requeue: the calls given up in PACKET.ERR get another chance, appended to the
// end of PACKET.LST, where the next run offers them to the store as it offers every queued call.
//
// A kill at any moment loses no call and doubles none. The move is written ahead in
// WORKDIR/centrala.requeue, a file of ours replaced whole (temporary file, fsync, rename, fsync of
// the directory):
//
//   centrala requeue 1
//   list <bytes of PACKET.LST's whole slots before the move: where the module appends next>
//   error <bytes of PACKET.ERR before the move>
//
// Until that file is on the disk no record file has changed. After it, the only writes are, in
// order: PACKET.ERR's slots into PACKET.LST from the "list" length on, at fixed offsets, the list
// cut to its new length and fsynced; PACKET.ERR emptied and fsynced; centrala.requeue removed.
// Whoever finds centrala.requeue (the next requeue, or a run before it starts the module) finishes
// the move from what it names: a PACKET.ERR still of its "error" size is copied again over the same
// offsets, which gives the same bytes, so a copy cut short is completed and a whole one is not
// doubled; an empty PACKET.ERR means the copy was on the disk before PACKET.ERR was touched. Any
// other size is not ours to explain: the files are left alone and the refusal says so. Nobody else
// writes the files meanwhile: requeue holds the work directory's lock, and a run finishes the move
// under its own lock before the module runs.
//
// The journal's repair at the next run compares the record files with the state the last run
// left and cuts back what a pass cut short had appended; had requeue appended to PACKET.LST in
// between, that would take the requeued calls away again. So requeue moves nothing unless the last
// run left nothing to repair: its journal worked off and no take from PACKET.LST cut short.
#ifndef CENTRALA_APP_WORKDIR_REQUEUE_H
#define CENTRALA_APP_WORKDIR_REQUEUE_H

#include <cstdint>
#include <ostream>
#include <string>

#include "base/failure.h"
#include "store/site_choice.h"

namespace workdir {

inline constexpr const char* kRequeueIntent = "centrala.requeue";
// A requeued call may be offered this often again, as one the store has just refused once.
inline constexpr std::int32_t kRequeuedResendCount = 1;

// Moves every call of PACKET.ERR in workdir to the end of PACKET.LST (their resend counts set to
// kRequeuedResendCount) and prints them, holding the work directory's lock; works in workdir, which
// becomes the current directory. Refused: a missing work directory (66), a run holding it or one
// that left something to repair (75), a PACKET.ERR that is not whole entries (65).
app::Outcome Requeue(const std::string& workdir, std::ostream& out);

// After a requeue: the rows of setaside_calls that the site keeps for PACKET.ERR go, since its
// calls wait in PACKET.LST again (database: as the run's --db, an absolute path or a URI). The site
// is chosen as for any write but the collector's (store/site_choice.h): --site, a site the database
// has, else its one site. A database that is not there holds none; one that cannot remove them, or
// whose site is refused, is told on err and costs only the rows: the requeue is done, and a
// requeued call that is stored removes its own.
void ForgetGivenUp(const std::string& database, const store::SiteAsked& asked, std::ostream& err);

// In the current directory, with the work directory's lock held: finishes a move that a kill cut
// short. moved: the calls it moved (0 when there was nothing to finish).
app::Outcome FinishRequeue(std::uint64_t& moved);

}  // namespace workdir

#endif
