#include "engines/par2/block_writer.h"

std::future<bool> BlockWriter::Write(DataBlock* target, uint64_t position, uint64_t count, const void* data,
                                     uint64_t tag) {
  return queue.Submit([=] { return Make(target, position, count, data, tag); });
}

bool BlockWriter::Finish() {
  // One worker runs the tasks in order: once this one has run, so has every
  // write queued before it.
  queue.Submit([] {}).wait();
  return !failed;
}

bool BlockWriter::Make(DataBlock* target, uint64_t position, uint64_t count, const void* data, uint64_t tag) {
  if (failed) return false;
  uint64_t made = 0;
  bool ok = target == nullptr || target->WriteData(position, count, data, made);
  if (ok && after) ok = after(target, position, made, data, tag);
  written += made;
  if (!ok) failed = true;
  return ok;
}
