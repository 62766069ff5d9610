#include "qm/gw/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::gw {

bool RaiseCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread named by its id.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, -10) == 0;
}

}  // namespace qm::gw
