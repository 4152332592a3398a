// centrala run: opens the database, the module and the line, runs the module's Run on a thread of
// its own, and turns SIGINT and SIGTERM into ShouldStop. Returns the process's exit code.
#ifndef CENTRALA_APP_RUN_RUN_COMMAND_H
#define CENTRALA_APP_RUN_RUN_COMMAND_H

#include "base/settings.h"

namespace runner {

int RunCollector(settings::RunSettings settings);

}  // namespace runner

#endif
