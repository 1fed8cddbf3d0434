/*
 * Runs the packet search of one file as a producer and hands its findings to a consumer through a
 * bounded queue. Run calls Search, which publishes the outcome of opening the file, then pushes
 * packets, progress offsets and error text, and closes with an End finding; Opened and Next wait
 * on the other side. One mutex guards the queue and the flags, and one condition variable serves
 * both directions, so a change wakes all waiters and each tests its own condition. An exception is
 * kept and comes out of Next once the queue is empty.
 */
#include "format/packetsearch_ahead.h"

#include <memory>
#include <sstream>
#include <utility>

#include "files/diskfile.h"
#include "format/packetsearch.h"

PacketSearchAhead::PacketSearchAhead(std::string name, std::function<bool(uint64_t, uint64_t)> worthy,
                                     unsigned helpers)
    : filename(std::move(name)), progressworthy(std::move(worthy)), helperthreads(helpers) {}

void PacketSearchAhead::SetOpened(bool opened, uint64_t filesize) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    openknown = true;
    openok = opened;
    size = filesize;
  }
  changed.notify_all();
}

bool PacketSearchAhead::Push(Finding finding) {
  std::unique_lock<std::mutex> lock(mutex);
  // A search blocked on a full queue must also wake for Cancel, so the flag is part of the
  // condition and is tested again after it.
  changed.wait(lock, [&] { return cancelled || findings.size() < kCapacity; });
  if (cancelled) return false;
  findings.push_back(std::move(finding));
  lock.unlock();
  changed.notify_all();
  return true;
}

void PacketSearchAhead::Run() {
  try {
    Search();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      failure = std::current_exception();
      // A throw before SetOpened leaves openok false, so Opened returns false instead of waiting
      // forever.
      openknown = true;
    }
    changed.notify_all();
  }
}

void PacketSearchAhead::Search() {
  // The reads' messages are caught here and handed over in order, so that
  // they reach the error stream where a search on the loader's thread would
  // have written them.
  std::ostringstream quietout;
  std::ostringstream errors;
  DiskFile file(quietout, errors);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) {
      openknown = true;
      changed.notify_all();
      return;
    }
  }
  if (!file.Open(filename)) {
    SetOpened(false, 0);
    return;
  }
  const uint64_t filesize = file.FileSize();
  SetOpened(true, filesize);

  bool going = true;
  auto flusherrors = [&] {
    if (!going || errors.tellp() <= 0) return;
    Finding finding;
    finding.kind = Finding::Kind::Errors;
    finding.errors = errors.str();
    // Emptying the stream brings tellp back to 0, so the same text is not pushed twice.
    errors.str(std::string());
    going = Push(std::move(finding));
  };

  if (filesize != 0) {
    std::function<void(uint64_t)> progress;
    if (progressworthy)
      progress = [&](uint64_t offset) {
        if (!going || !progressworthy(offset, filesize)) return;
        flusherrors();
        Finding finding;
        finding.kind = Finding::Kind::Progress;
        finding.offset = offset;
        if (going) going = Push(std::move(finding));
      };

    PacketSearch search(file, helperthreads);
    uint64_t offset = 0;
    PACKET_HEADER header;
    // The search cannot be stopped between findings: a cancelled one runs
    // on to its next packet (or the end) without handing anything over.
    while (going && search.Next(offset, header, progress)) {
      flusherrors();
      Finding finding;
      finding.kind = Finding::Kind::Packet;
      finding.offset = offset;
      finding.header = header;
      if (going) going = Push(std::move(finding));
      // The search resumes behind the packet just found: one of length 200 at offset 1000
      // continues at 1200.
      offset += header.length;
    }
    flusherrors();
  }
  file.Close();
  // Close comes before this last flush so that text it writes is still handed over ahead of End.
  flusherrors();
  if (going) Push(Finding());
}

bool PacketSearchAhead::Opened(uint64_t& filesize) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return openknown; });
  filesize = size;
  return openok;
}

PacketSearchAhead::Finding PacketSearchAhead::Next() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return !findings.empty() || failure; });
  if (findings.empty()) std::rethrow_exception(failure);
  Finding finding = std::move(findings.front());
  findings.pop_front();
  lock.unlock();
  changed.notify_all();
  return finding;
}

void PacketSearchAhead::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    // Clearing makes room for a blocked Push, which then returns false. No End finding follows a
    // cancel, so Next must not be called afterwards.
    findings.clear();
  }
  changed.notify_all();
}
