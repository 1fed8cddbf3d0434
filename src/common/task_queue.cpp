#include "common/task_queue.h"

#include <system_error>

TaskQueue::TaskQueue(unsigned workercount) {
  workers.reserve(workercount);
  for (unsigned i = 0; i < workercount; ++i) {
    try {
      workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the workers already running take every task
    }
  }
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers) worker.join();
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
