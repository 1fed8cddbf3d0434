// A fixed set of worker threads that run queued tasks in the order they were
// given: with one worker the tasks run one after another in that order (a
// chain of dependent steps, such as an MD5 over consecutive pieces), with
// more they run side by side. A task's result, or its exception, comes back
// through the future Submit returns. When no worker could be started, Submit
// runs the task at once on the calling thread. The destructor runs every
// task still queued and joins the workers, so nothing a task refers to may
// go away before the queue does.
#ifndef PAR2_COMMON_TASK_QUEUE_H
#define PAR2_COMMON_TASK_QUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class TaskQueue {
 public:
  explicit TaskQueue(unsigned workercount);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  template <typename Task>
  std::future<std::invoke_result_t<Task>> Submit(Task task) {
    using Result = std::invoke_result_t<Task>;
    // Shared, since std::function copies what it holds.
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    if (workers.empty()) {
      (*packaged)();
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.emplace_back([packaged] { (*packaged)(); });
      }
      wake.notify_one();
    }
    return result;
  }

 private:
  void Work();

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::vector<std::thread> workers;
};

#endif
