// The host's own file operations on its journal and recovery files, in one place: thin wrappers of
// the POSIX calls, with a countdown that makes the Nth of them fail (EIO) for fault-loop tests, as
// the platform's countdown does for the record files.
#ifndef CENTRALA_APP_BASE_DISK_H
#define CENTRALA_APP_BASE_DISK_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace disk {

// As workdirfiles::OpenFile: path is relative to the work directory, nothing on it is followed, and only
// a regular file is opened.
int Open(const char* path, int flags, mode_t mode = 0);
ssize_t PWrite(int fd, const void* bytes, std::size_t count, off_t offset);
ssize_t PWriteV(int fd, const iovec* parts, int count, off_t offset);
int Truncate(int fd, off_t length);
int Sync(int fd);      // fsync
int DataSync(int fd);  // fdatasync
int Unlink(const char* path);
int MakeDirectory(const char* path, mode_t mode);

// Test seam: the Nth operation from now on fails with EIO (1 = the next one); 0 switches it off.
void FailNthOperation(long n);
// Whether the armed fault has fired since it was armed.
bool FaultFired();

}  // namespace disk

#endif
