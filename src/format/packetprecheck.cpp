#include "format/packetprecheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/thread_start.h"
#include "files/diskfile.h"
#include "hasher/md5.h"
#include "hasher/md5multi.h"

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

bool PacketPrecheck::Groups(bool grouping, uint64_t length) {
  return grouping && length <= kGroupLargestPacket;
}

bool PacketPrecheck::GroupReady(bool grouping) const {
  if (waiting.empty()) return false;
  // Grouped, the walk goes on until a group is full or it can go no further.
  const auto front = candidates.find(waiting.front());
  if (front == candidates.end() || !Groups(grouping, front->second.header.length)) return true;
  return waiting.size() >= kGroupPackets || walkended || waiting.size() >= kMostWaiting;
}

void PacketPrecheck::CheckTogether(const Group& group, std::vector<uint8_t>& buffer, bool* known, bool* matches) {
  const size_t count = group.count;
  for (size_t i = 0; i < count; ++i) known[i] = matches[i] = false;
  std::unique_ptr<MD5Multi> together;
  try {
    together.reset(new MD5Multi(int(count)));
  } catch (const std::bad_alloc&) {
    // One by one, then.
    for (size_t i = 0; i < count; ++i) known[i] = Check(group.offsets[i], group.headers[i], buffer, matches[i]);
    return;
  }
  const void* regions[kGroupPackets];
  for (size_t i = 0; i < count; ++i) {
    regions[i] = reinterpret_cast<const uint8_t*>(&group.headers[i]) + packet_layout::kSetIdOffset;
    known[i] = true;
  }
  together->update(regions, packet_layout::kHeaderSize - packet_layout::kSetIdOffset);
  // Each packet is read in pieces of an equal share of the one buffer.
  const size_t piecebytes = buffer.size() / kGroupPackets;
  const uint64_t length = group.headers[0].length;
  for (uint64_t done = packet_layout::kHeaderSize; done < length;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) {
        for (size_t i = 0; i < count; ++i) known[i] = false;
        return;
      }
    }
    const size_t piece = size_t(std::min<uint64_t>(piecebytes, length - done));
    for (size_t i = 0; i < count; ++i) {
      uint8_t* const at = buffer.data() + i * piecebytes;
      // A packet whose read failed gets no verdict; its lane hashes on.
      if (known[i] && !file.ReadAt(group.offsets[i] + done, at, piece)) known[i] = false;
      regions[i] = at;
    }
    together->update(regions, piece);
    done += piece;
  }
  together->end();
  for (size_t i = 0; i < count; ++i) {
    if (!known[i]) continue;
    MD5Hash hash;
    together->get1(unsigned(i), hash.hash);
    matches[i] = hash == group.headers[i].hash;
  }
}

void PacketPrecheck::CheckGroup(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& buffer, bool grouping) {
  // The waiting packets from the first on, as many of its length as a
  // group holds.
  Group group;
  Candidate* taken[kGroupPackets];
  size_t most = 1;
  while (!waiting.empty() && group.count < most) {
    auto found = candidates.find(waiting.front());
    if (found == candidates.end() || found->second.state != State::Waiting) {
      waiting.pop_front();
      continue;
    }
    if (group.count > 0 && found->second.header.length != group.headers[0].length) break;
    if (group.count == 0 && Groups(grouping, found->second.header.length)) most = kGroupPackets;
    waiting.pop_front();
    found->second.state = State::Checking;
    taken[group.count] = &found->second;
    group.offsets[group.count] = found->first;
    group.headers[group.count] = found->second.header;
    ++group.count;
  }
  if (group.count == 0) return;
  lock.unlock();
  bool known[kGroupPackets];
  bool matches[kGroupPackets] = {};
  if (group.count == 1) {
    known[0] = Check(group.offsets[0], group.headers[0], buffer, matches[0]);
  } else {
    CheckTogether(group, buffer, known, matches);
  }
  lock.lock();
  // Only Verdict removes a candidate, and it waits for these.
  for (size_t i = 0; i < group.count; ++i) {
    taken[i]->known = known[i];
    taken[i]->matches = matches[i];
    taken[i]->state = State::Done;
  }
  changed.notify_all();
}

void PacketPrecheck::Work() {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kPieceBytes);
  } catch (const std::bad_alloc&) {
    return;  // the others, or the search, check the packets
  }
  // Packets are grouped only where a group is hashed faster than its
  // packets one by one: with vector lanes for several MD5 chains.
  const bool grouping = HasherMD5Multi_level != MD5MULT_SCALAR;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // Candidates the search took over meanwhile are no longer waiting.
    while (!waiting.empty()) {
      auto found = candidates.find(waiting.front());
      if (found != candidates.end() && found->second.state == State::Waiting) break;
      waiting.pop_front();
    }
    changed.wait(lock, [&] {
      return stopping || GroupReady(grouping) || (!walkended && !walking && waiting.size() < kMostWaiting);
    });
    if (stopping) return;

    if (GroupReady(grouping)) {
      CheckGroup(lock, buffer, grouping);
      continue;
    }
    WalkOne(lock);
  }
}

void PacketPrecheck::WalkOne(std::unique_lock<std::mutex>& lock) {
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
