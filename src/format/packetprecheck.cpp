#include "format/packetprecheck.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/thread_start.h"
#include "files/diskfile.h"
#include "hasher/md5.h"

namespace {

// A packet is read in pieces of this size while it is hashed.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Packets walked past and not yet checked, at most.
constexpr size_t kMostWaiting = 256;

}  // namespace

PacketPrecheck::PacketPrecheck(const DiskFile& diskfile, uint64_t size) : file(diskfile), filesize(size) {}

PacketPrecheck::~PacketPrecheck() {
  Stop();
}

unsigned PacketPrecheck::Begin(unsigned count, const ThreadStarter& start) {
  return StartThreads(threads, count, [&] { return start([this] { Work(); }); });
}

void PacketPrecheck::Stop() {
  StopThreads(threads, mutex, stopping, changed);
}

bool PacketPrecheck::Check(uint64_t offset, const PACKET_HEADER& header, std::vector<uint8_t>& buffer,
                           bool& matches) {
  MD5Single context;
  context.update(reinterpret_cast<const uint8_t*>(&header) + packet_layout::kSetIdOffset,
                 packet_layout::kHeaderSize - packet_layout::kSetIdOffset);
  for (uint64_t at = offset + packet_layout::kHeaderSize; at < offset + header.length;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
    }
    const size_t piece = size_t(std::min<uint64_t>(buffer.size(), offset + header.length - at));
    if (!file.ReadAt(at, buffer.data(), piece)) return false;
    context.update(buffer.data(), piece);
    at += piece;
  }
  MD5Hash hash;
  context.end(hash);
  matches = hash == header.hash;
  return true;
}

void PacketPrecheck::Work() {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kPieceBytes);
  } catch (const std::bad_alloc&) {
    return;  // the others, or the search, check the packets
  }
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // Candidates the search took over meanwhile are no longer waiting.
    while (!waiting.empty()) {
      auto found = candidates.find(waiting.front());
      if (found != candidates.end() && found->second.state == State::Waiting) break;
      waiting.pop_front();
    }
    changed.wait(lock, [this] {
      return stopping || !waiting.empty() || (!walkended && !walking && waiting.size() < kMostWaiting);
    });
    if (stopping) return;

    if (!waiting.empty()) {
      const uint64_t offset = waiting.front();
      waiting.pop_front();
      auto found = candidates.find(offset);
      if (found == candidates.end() || found->second.state != State::Waiting) continue;
      Candidate& candidate = found->second;
      candidate.state = State::Checking;
      const PACKET_HEADER header = candidate.header;
      lock.unlock();
      bool matches = false;
      const bool known = Check(offset, header, buffer, matches);
      lock.lock();
      // Only Verdict removes a candidate, and it waits for this one.
      candidate.known = known;
      candidate.matches = matches;
      candidate.state = State::Done;
      changed.notify_all();
      continue;
    }

    // Walk on: the next header where the last packet ended.
    walking = true;
    const uint64_t at = walknext;
    lock.unlock();
    PACKET_HEADER header;
    const bool read = filesize >= packet_layout::kHeaderSize && at <= filesize - packet_layout::kHeaderSize &&
                      file.ReadAt(at, &header, sizeof header);
    const bool packet = read && std::memcmp(header.magic, packet_magic, sizeof packet_magic) == 0 &&
                        PacketHeaderFits(header, at, filesize);
    lock.lock();
    walking = false;
    if (packet && at == walknext) {
      Candidate candidate;
      candidate.header = header;
      try {
        candidates.emplace(at, candidate);
        waiting.push_back(at);
        walknext = at + header.length;
      } catch (const std::bad_alloc&) {
        // No room to note more packets: the search checks the rest itself
        // (a packet noted but not queued too, as one no thread has begun).
        walkended = true;
        walknext = filesize;
      }
    } else if (at == walknext) {
      walkended = true;
    }
    changed.notify_all();
  }
}

int PacketPrecheck::Verdict(uint64_t offset, const PACKET_HEADER& header) {
  std::unique_lock<std::mutex> lock(mutex);
  auto found = candidates.find(offset);
  if (found == candidates.end()) {
    // The search found a packet where the walk did not go: the walk goes on
    // after it (the search hashes this one).
    if (walkended && offset >= walknext && header.length <= filesize - offset) {
      walknext = offset + header.length;
      walkended = false;
      changed.notify_all();
    }
    return -1;
  }
  Candidate& candidate = found->second;
  if (candidate.state == State::Waiting) {
    // Not begun: the search hashes it rather than wait for a thread.
    candidates.erase(found);
    return -1;
  }
  changed.wait(lock, [&] { return candidate.state == State::Done; });
  const bool same = std::memcmp(&candidate.header, &header, sizeof header) == 0;
  const int verdict = candidate.known && same ? int(candidate.matches) : -1;
  candidates.erase(found);
  return verdict;
}
