// How the host opens the files of its work directory, which hold the only copies of calls and are
// written by a collector that may run as root. The work directory is the operator's path (it may
// be a symbolic link, as systemd's dynamic users' state directories are) but, once resolved, it
// and its journal/ must belong to the effective user and be writable by nobody else, so nobody but
// that user (or root) can plant anything in them. Inside them nothing is followed: every file is
// opened component by component with O_NOFOLLOW, never blocking (a FIFO planted under a file's
// name would hold the run for ever), and only a regular file is taken; temporary files are
// removed and made afresh with O_EXCL.
#ifndef CENTRALA_APP_BASE_WORKDIR_FILES_H
#define CENTRALA_APP_BASE_WORKDIR_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace workdirfiles {

// Opens name, relative to the current directory (the work directory), as above (an absolute name
// is an operator's path: as OpenFileAt). -1 and errno when
// it cannot: ELOOP for a symbolic link on the way, EISDIR for a directory, EINVAL for anything
// else that is not a regular file.
int OpenFile(const char* name, int flags, mode_t mode = 0);
// The same for a file the read-only commands look at by its path: the directories on the way are
// the operator's, the file itself is neither followed nor waited on, and must be a regular file.
int OpenFileAt(const std::string& path, int flags, mode_t mode = 0);
// lstat's size of a regular file; 0 when it is missing or is anything else.
std::uint64_t RegularSize(const char* path, std::uint64_t* inode = nullptr);
// A temporary file to be renamed into place: any old one of that name removed, then made with
// O_EXCL, so nothing planted under its name is written through.
int CreateTemporary(const char* name, mode_t mode = 0640);
// Writes all of text to fd, going on after a short write or a signal; false and errno when a
// write fails.
bool WriteAll(int fd, std::string_view text);
// The last steps of replacing path by a rename: text written to fd, a temporary made for it (-1 when
// it could not be made, errno saying why), synced when sync, closed, and temporary renamed over path.
// False with *error naming the file and the cause when a step fails; the temporary is then removed
// and path left as it was.
bool FinishReplacing(int fd, const std::string& temporary, const std::string& path, std::string_view text, bool sync,
                     std::string* error);

// Empty when the directory open as fd may hold the host's files: it belongs to the effective user
// and neither its group nor others may write it. Otherwise why not, for a message: shown (the
// directory as the operator knows it) and the fix.
std::string Ownership(int fd, const std::string& shown);

// What a file of this mode is, for messages: "a symbolic link", "a FIFO", ...
std::string KindOf(mode_t mode);

}  // namespace workdirfiles

#endif
