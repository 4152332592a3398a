// centrala setaside: the calls the module set aside, readably. PACKET.BAD holds the calls whose
// start does not exist, PACKET.ERR the calls the store refused past their last resend; each entry
// is a slot (the call line as received and its resend count) and CR LF.
#ifndef CENTRALA_APP_WORKDIR_SETASIDE_H
#define CENTRALA_APP_WORKDIR_SETASIDE_H

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "ingest/record_files.h"

namespace setaside {

// One entry, its fields cut from the line as the exchange printed them, in UTF-8.
using Entry = recordfiles::Fields;

// The whole entries of one of the files in workdir (none when it does not exist), and the bytes
// after the last whole one.
std::vector<Entry> Read(const std::filesystem::path& file, std::uint64_t& strayBytes);

// Both files as a table, PACKET.BAD first; a missing work directory is refused (66).
app::Outcome Print(const std::string& workdir, std::ostream& out);

// The table's header, then entries of the file called name, numbered from 1.
void PrintHeader(std::ostream& out);
void PrintEntries(const std::string& name, const std::vector<Entry>& entries, std::ostream& out);

}  // namespace setaside

#endif
