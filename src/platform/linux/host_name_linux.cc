/*
 * Reads the host name; the buffer's last byte stays zero as terminator.
 */
#include <unistd.h>

#include "platform/host_name.h"

namespace velloquin {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace velloquin
