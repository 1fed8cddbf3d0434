/*
 * Makes block writes one at a time on a background thread, in queue order, and reports each
 * through a future. Write queues a job, Run takes it off and Make performs it; if the thread could
 * not start, Write calls Make itself. One mutex guards the queue and the flags, and one condition
 * variable wakes both Run and Finish. After a failure or Abandon, later jobs yield false without
 * being written.
 */
#include "engines/block_writer.h"

#include <system_error>
#include <utility>

BlockWriter::BlockWriter(AfterWrite afterwrite) : after(std::move(afterwrite)) {
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: every write is made when it is asked for.
  }
}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

std::future<bool> BlockWriter::Mark(uint64_t tag) {
  return Write(nullptr, 0, 0, nullptr, tag);
}

std::future<bool> BlockWriter::Write(DataBlock* target, uint64_t position, uint64_t count, const void* data,
                                     uint64_t tag) {
  Job job{target, position, count, data, tag, std::promise<bool>()};
  std::future<bool> future = job.done.get_future();
  if (!thread.joinable()) {
    job.done.set_value(Make(job));
    return future;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
  }
  changed.notify_all();
  return future;
}

bool BlockWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex);
  // busy covers the job already taken off the queue but still being written; an empty queue alone
  // would let Finish return too early.
  changed.wait(lock, [this] { return jobs.empty() && !busy; });
  return !failed;
}

void BlockWriter::Abandon() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
    dropped.swap(jobs);
  }
  for (Job& job : dropped) job.done.set_value(false);
  changed.notify_all();
}

uint64_t BlockWriter::Written() {
  std::lock_guard<std::mutex> lock(mutex);
  return written;
}

bool BlockWriter::Make(Job& job) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (failed) return false;
  }
  uint64_t count = 0;
  // The mutex is not held here, so other threads can queue jobs or call Written and Abandon during
  // a slow write.
  bool ok = job.target == nullptr || job.target->WriteData(job.position, job.count, job.data, count);
  if (ok && after) ok = after(job.target, job.position, count, job.tag);
  std::lock_guard<std::mutex> lock(mutex);
  written += count;
  if (!ok) failed = true;
  return ok;
}

void BlockWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return stopping || !jobs.empty(); });
    // Jobs still queued when the destructor sets stopping are made first; the thread ends only on
    // an empty queue.
    if (jobs.empty()) return;  // stopping with nothing left
    Job job = std::move(jobs.front());
    jobs.pop_front();
    busy = true;
    lock.unlock();
    const bool ok = Make(job);
    job.done.set_value(ok);
    lock.lock();
    busy = false;
    changed.notify_all();
  }
}
