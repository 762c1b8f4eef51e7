// Descriptors 0, 1 and 2 belong to the standard streams. A service started
// with them closed (systemd's default for standard input) gets them back
// from the next open: a port on descriptor 0 would read as "no handle" to the
// channel, and one on descriptor 1 would receive whatever the program prints.
// Every device the station opens is therefore moved above them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velloquin {

// Returns `fd` itself when it is above the standard streams (or negative);
// otherwise a close-on-exec copy above them, closing `fd`. -1 with errno set
// when no copy can be made.
inline int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);  // a fresh descriptor that was never written: nothing to lose
  errno = error;
  return moved;
}

}  // namespace velloquin
