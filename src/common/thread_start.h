// Starting a number of helper threads when not every one may start (the
// helpers that run share the work, and none at all is the caller's to handle:
// it then does the work itself), and stopping them.
#ifndef PAR2_COMMON_THREAD_START_H
#define PAR2_COMMON_THREAD_START_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Starts one helper thread running the task; the owners of helper threads
// take one so that tests can count the threads or refuse them.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The plain starter: the task on a thread of its own.
inline std::thread StartPlainThread(std::function<void()> task) {
  return std::thread(std::move(task));
}

// Appends up to count threads from start() to threads, stopping at the first
// that cannot be started (std::system_error, or a thread that does not run);
// returns how many were appended.
template <typename Start>
unsigned StartThreads(std::vector<std::thread>& threads, unsigned count, Start start) {
  unsigned started = 0;
  for (; started < count; ++started) {
    try {
      std::thread thread = start();
      if (!thread.joinable()) break;
      threads.push_back(std::move(thread));
    } catch (const std::system_error&) {
      break;
    }
  }
  return started;
}

// Sets stopping under the mutex the threads wait with, wakes them all and
// joins them; threads is then empty.
inline void StopThreads(std::vector<std::thread>& threads, std::mutex& mutex, bool& stopping,
                        std::condition_variable& wake) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

#endif
