// centrala: the reference host. Everything but the entry lives in centrala-host-core.
#include "cli.h"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
