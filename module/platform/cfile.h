// CFile: a file opened by name, read and written in whole counts of bytes. Open reports failure by
// its result; reading, writing, seeking, flushing, renaming and removing throw CFileException.
// Every operation that touches the disk passes one countdown, so a test can fail the Nth of them
// and watch the order in which they come.
#ifndef CENTRALA_PLATFORM_CFILE_H
#define CENTRALA_PLATFORM_CFILE_H

#include <cstdint>
#include <exception>

#include "platform/platform_api.h"

class CENTRALA_PLATFORM_API CFileException : public std::exception {
 public:
  enum Cause { generic = 1, fileNotFound, accessDenied, diskFull, endOfFile, injected };

  CFileException(Cause cause, int osError) : m_cause(cause), m_lOsError(osError) {}
  const char* what() const noexcept override;

  Cause m_cause;   // what went wrong, in the library's terms
  int m_lOsError;  // errno of the failed call, 0 for an injected fault
};

class CENTRALA_PLATFORM_API CFile {
 public:
  // Open flags. Read and write with creation is 0x3042 (an existing file is kept) or 0x1042 (an
  // existing file is emptied). Sharing modes place no restriction on POSIX and are accepted as is.
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareDenyNone = 0x0040,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile();  // closes a file still open

  // Nonzero when the file is open. A file created here is made with mode 0666 less the umask. A
  // symbolic link as the name's last part is not followed, and only a regular file is opened,
  // without ever blocking (0, errno ELOOP, EISDIR or EINVAL, for anything else).
  int Open(const char* name, unsigned flags);
  // Reads up to count bytes; fewer only at the end of the file. Throws on a read error.
  unsigned Read(void* buffer, unsigned count);
  // Writes all count bytes or throws; a failure may leave part of them written.
  void Write(const void* buffer, unsigned count);
  // Moves the position and returns it, counted from the start. Throws on failure.
  std::int64_t Seek(std::int64_t offset, SeekPosition from);
  std::int64_t SeekToEnd() { return Seek(0, end); }
  std::int64_t GetLength();
  void SetLength(std::int64_t length);
  // Puts the file's data on the disk (fsync) before it returns.
  void Flush();
  // Closes the file; never throws (a close error after Flush cannot lose data).
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  static void Rename(const char* oldName, const char* newName);
  static void Remove(const char* name);
  static bool Exists(const char* name);
  // The length of name when it is a regular file itself (a link is not followed); -1 otherwise.
  // Like Exists, only a look: no disk operation of the countdown.
  static std::int64_t RegularFileLength(const char* name);
  // Puts the directory entry of name (a create, rename or removal) on the disk.
  static void FlushDirectoryOf(const char* name);

 private:
  int m_fd = -1;
};

namespace platform {

// Test seam: the Nth file operation from now on fails (1 = the next one); 0 switches it off. A failed
// Open returns 0, a failed Write writes half of its bytes and then throws, the rest throw at once.
CENTRALA_PLATFORM_API void FailNthFileOperation(long n);
// Whether the injected fault has fired since it was armed.
CENTRALA_PLATFORM_API bool FileFaultFired();

// The operations that pass the countdown.
enum class FileOperation { open, read, write, seek, setLength, flush, rename, remove, flushDirectory };

// Test seam: called for every operation as it passes the countdown, before it touches the disk.
// file is the object for open and the operations on an open file, null for the static ones; name is
// the name opened, renamed (the old one), removed or whose directory is flushed, null for the
// operations on an open file; injected tells that the armed fault fails this one. A null observer
// switches it off.
using FileOperationObserver = void (*)(FileOperation operation, const CFile* file, const char* name,
                                       bool injected, void* context);
CENTRALA_PLATFORM_API void ObserveFileOperations(FileOperationObserver observer, void* context);

}  // namespace platform

#endif
