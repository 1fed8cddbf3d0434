// Runs one task per item of a list on a bounded number of threads: the
// per-file work of the PAR2 engines (opening and hashing, scanning).
//
// With one thread or one item the calling thread does all the work; with
// fewer threads than items a fixed pool of workers takes the items one by one
// through an atomic index; otherwise every item gets a thread of its own.
// The routine returns once the task has finished on every item.
//
// Tasks report through state they share by reference (failure flags, mutexes,
// counters). An exception that escapes a task does not end the process: the
// other items still run, and the first exception is rethrown on the calling
// thread once every item is done. A thread that cannot be started leaves its
// share of the work to the calling thread.
#ifndef PAR2_ENGINES_PARALLEL_FOR_EACH_H
#define PAR2_ENGINES_PARALLEL_FOR_EACH_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel_for_each_detail {

// Keeps the first exception thrown by any task.
class FirstFailure {
 public:
  void Record(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!first) first = failure;
  }
  void RethrowIfAny() {
    if (first) std::rethrow_exception(first);
  }

 private:
  std::mutex mutex;
  std::exception_ptr first;
};

template <typename Item, typename Task>
void RunGuarded(const Task& task, const Item& item, FirstFailure& failure) {
  try {
    task(item);
  } catch (...) {
    failure.Record(std::current_exception());
  }
}

}  // namespace parallel_for_each_detail

// What the workers of the pool share.
template <typename Item, typename Task>
struct ParallelForEachState {
  std::atomic<uint32_t> next{0};
  const std::vector<Item>& list;
  const Task& task;
  parallel_for_each_detail::FirstFailure& failure;
};

// The body of one pool worker: take the next free item until none is left.
template <typename Item, typename Task>
void ParallelForEachWorker(ParallelForEachState<Item, Task>& state) {
  const size_t count = state.list.size();
  for (;;) {
    const uint32_t index = state.next.fetch_add(1);
    if (index >= count) return;
    parallel_for_each_detail::RunGuarded(state.task, state.list[index], state.failure);
  }
}

template <typename Item, typename Task>
void ParallelForEach(const std::vector<Item>& list, uint32_t threadcount, const Task& task) {
  using parallel_for_each_detail::RunGuarded;
  parallel_for_each_detail::FirstFailure failure;
  const size_t count = list.size();

  if (threadcount <= 1 || count == 1) {
    for (const Item& item : list) RunGuarded(task, item, failure);
  } else if (threadcount < count) {
    ParallelForEachState<Item, Task> state{{0}, list, task, failure};
    std::vector<std::thread> workers;
    workers.reserve(threadcount);
    for (uint32_t t = 0; t < threadcount; ++t) {
      try {
        workers.emplace_back([&state] { ParallelForEachWorker(state); });
      } catch (const std::system_error&) {
        break;  // the threads already running (or this one, below) finish the list
      }
    }
    if (workers.empty()) ParallelForEachWorker(state);
    for (std::thread& worker : workers) worker.join();
  } else {
    std::vector<std::future<void>> pending;
    pending.reserve(count);
    for (const Item& item : list) {
      try {
        // Each task gets its own copy of the callable.
        pending.push_back(std::async(std::launch::async, [task, &item] { task(item); }));
      } catch (const std::system_error&) {
        RunGuarded(task, item, failure);
      }
    }
    for (std::future<void>& done : pending) done.wait();
    for (std::future<void>& done : pending) {
      try {
        done.get();
      } catch (...) {
        failure.Record(std::current_exception());
      }
    }
  }
  failure.RethrowIfAny();
}

#endif
