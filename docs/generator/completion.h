// Bash completion for a program, written from its command line's definition: its subcommands, each
// one's options (with those of its parents that it lets through), and for an option's value the
// values it takes when they are a short list, file names for a FILE or DB, directories for a DIR.
// The script needs nothing but bash: no bash-completion helpers.
#ifndef CENTRALA_DOCS_COMPLETION_H
#define CENTRALA_DOCS_COMPLETION_H

#include <string>

#include "command_model.h"

namespace docs {

std::string BashCompletion(const CommandDoc& program);

}  // namespace docs

#endif
