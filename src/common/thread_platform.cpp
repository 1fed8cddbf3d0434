#include "common/thread_platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void thread_platform_set_name(const char* name) {
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

void thread_platform_lower_priority() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  if (policy != SCHED_OTHER) return;
  int minimum = sched_get_priority_min(policy);
  if (minimum == -1) return;
  if (minimum < param.sched_priority) {
    param.sched_priority -= 1;
    pthread_setschedparam(pthread_self(), policy, &param);
    return;
  }
  // Linux keeps every time-sharing thread at priority 0, the minimum: there
  // a step lower is one nice step up, which Linux applies to the one thread
  // its id names.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  if (nice < 19) setpriority(PRIO_PROCESS, thread, nice + 1);
}
