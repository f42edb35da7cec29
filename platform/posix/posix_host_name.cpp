#include "platform/host_name.h"

#include <unistd.h>

namespace t42rm {

std::string HostName() {
  char name[256] = {};
  // A name longer than the buffer may come back without its end: cut it there.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace t42rm
