// centrala: the reference host. Everything but the entry lives in centrala-host-core.
#include <sys/stat.h>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // The database, the journal, the record files and the logs hold a site's calls: nothing the host
  // creates is readable by others, whatever umask it was started with (a stricter one stays).
  const mode_t inherited = ::umask(0);
  ::umask(inherited | 027);
  return cli::Main(argc, argv);
}
