// centrala status: what a site's database holds (the calls stored, the last of them, the requests
// by state) beside what its work directory holds (the outcome counts since counting began there,
// the record files, the journal's bytes not yet worked off). It only reads: a missing database or
// work directory is refused, never made.
#ifndef CENTRALA_APP_WORKDIR_STATUS_H
#define CENTRALA_APP_WORKDIR_STATUS_H

#include <ostream>
#include <string>

#include "base/failure.h"

namespace workdir {

// site: the calls and requests of one site; empty: of every site.
app::Outcome PrintStatus(const std::string& database, const std::string& site, const std::string& workdir,
                         std::ostream& out);

}  // namespace workdir

#endif
