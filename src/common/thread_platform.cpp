#include "common/thread_platform.h"

#include <pthread.h>
#include <sched.h>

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
  // Linux's SCHED_OTHER range is 0..0, so this is a no-op there.
  int minimum = sched_get_priority_min(policy);
  if (minimum == -1 || minimum >= param.sched_priority) return;
  param.sched_priority -= 1;
  pthread_setschedparam(pthread_self(), policy, &param);
}
