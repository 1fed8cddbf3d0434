#include "common/task_queue.h"

#include "common/thread_start.h"

TaskQueue::TaskQueue(unsigned workercount) {
  workers.reserve(workercount);
  // The workers that start take every task.
  StartThreads(workers, workercount, [this] { return std::thread([this] { Work(); }); });
}

TaskQueue::~TaskQueue() {
  StopThreads(workers, mutex, stopping, wake);
}

void TaskQueue::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();  // a packaged task: its exception goes into its future
  }
}
