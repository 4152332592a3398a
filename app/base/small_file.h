// Reading a small file of settings whole (the configuration file, a systemd credential) without
// ever waiting on it: its name is looked at with stat before it is opened, so a FIFO or a device
// is never opened (opening a FIFO waits for a writer for ever); it is opened with O_NONBLOCK and
// looked at again through the open file, in case the name was swapped in between; and no more
// than a bound is read, so a huge or endless file cannot fill the memory.
#ifndef CENTRALA_APP_BASE_SMALL_FILE_H
#define CENTRALA_APP_BASE_SMALL_FILE_H

#include <cstddef>
#include <string>

namespace smallfile {

enum class Found {
  kRead,        // text holds the whole file
  kMissing,     // no such file
  kNotRegular,  // a FIFO, a device, a socket or a directory
  kTooLarge,    // more than the bound
  kUnreadable,  // it could not be opened or read; why says so
};

struct Contents {
  Found found;
  std::string text;  // kRead: the file's bytes
  std::string why;   // for the operator: what was wrong, without the file's name
};

Contents Read(const std::string& path, std::size_t maxBytes);

}  // namespace smallfile

#endif
