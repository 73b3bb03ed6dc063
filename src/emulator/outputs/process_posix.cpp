#include "emulator/outputs/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace emulator {

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProcessRuns(unsigned long id) {
    // 0 and what does not fit a pid_t name no single process (kill would reach a group).
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace emulator
