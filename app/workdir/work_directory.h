// The work directory as a whole: entered by the collector and by setaside requeue, after its
// ownership is checked (base/workdir_files.h has the rules), and its names looked at before any is
// opened: the journal's directory, the host's files and the module's record files must be what they
// should be, or the run stops before it reads a byte.
#ifndef CENTRALA_APP_WORKDIR_WORK_DIRECTORY_H
#define CENTRALA_APP_WORKDIR_WORK_DIRECTORY_H

#include <string>

#include "base/failure.h"

namespace workdir {

// Makes directory (0750, with its parents) when create and it is missing, checks it and makes it
// the current directory. Refused: a missing one (66), one that is not ours or is writable by group
// or others (78, naming it and the fix), one that cannot be entered (74).
app::Outcome Enter(const std::string& directory, bool create);

// Refuses (78) a journal/ or a file of the host's or the module's in the current directory that is
// there but is not a regular file (a directory for journal/), or a journal/ that is not ours.
app::Outcome CheckFiles();

}  // namespace workdir

#endif
