// PacketPrecheck checks the MD5s of a recovery file's packets on threads of
// its own, ahead of the packet search: it walks the file from packet to
// packet by their headers' lengths, the way an undamaged file is laid out,
// and hashes each packet it passes. The search then takes the verdict of a
// packet instead of hashing it, so the packets of one large file are checked
// several at a time. Where the walk meets anything but a packet header it
// stops until the search finds the next packet, and goes on after it.
//
// Packets of one length, as the recovery packets of a volume are, are hashed
// several at once where the multi-buffer MD5 has vector lanes for them
// (unless they are large).
//
// A verdict is only a shortcut: a packet the walk did not reach, or whose
// read failed, is hashed by the search itself, which then also reports the
// failure as it always did.
#ifndef PAR2_FORMAT_PACKETPRECHECK_H
#define PAR2_FORMAT_PACKETPRECHECK_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_start.h"
#include "format/packet_header.h"

class DiskFile;

class PacketPrecheck {
 public:
  // The file must be open and stay open while the precheck runs.
  PacketPrecheck(const DiskFile& file, uint64_t filesize);
  ~PacketPrecheck();
  PacketPrecheck(const PacketPrecheck&) = delete;
  PacketPrecheck& operator=(const PacketPrecheck&) = delete;

  // Starts up to `threads` threads from `start` (std::system_error from it
  // counts as no thread); returns how many run.
  unsigned Begin(unsigned threads, const ThreadStarter& start);
  // Whether the packet at offset with this header has its MD5: 1 yes, 0 no,
  // -1 not known (the caller hashes it). Waits while a thread checks it.
  // Each offset is asked about once.
  int Verdict(uint64_t offset, const PACKET_HEADER& header);
  // Ends the threads (a packet being hashed is left at its next piece).
  void Stop();

 private:
  enum class State { Waiting, Checking, Done };
  struct Candidate {
    PACKET_HEADER header;
    State state = State::Waiting;
    bool known = false;
    bool matches = false;
  };

  // Packets taken to be hashed together, all of one length. Larger packets
  // are hashed one by one, so that a few of them still go to several
  // threads at once.
  static constexpr size_t kGroupPackets = 16;
  static constexpr uint64_t kGroupLargestPacket = uint64_t(4) << 20;
  struct Group {
    size_t count = 0;
    uint64_t offsets[kGroupPackets];
    PACKET_HEADER headers[kGroupPackets];
  };

  void Work();
  // Whether packets of this length are hashed in groups.
  static bool Groups(bool grouping, uint64_t length);
  // Whether a worker takes waiting packets now rather than walk on.
  bool GroupReady(bool grouping) const;
  // Takes the waiting packets from the first on (one, or a group of one
  // length) and gives their verdicts. Called and returns with lock held.
  void CheckGroup(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& buffer, bool grouping);
  // Reads the header where the walk stands and notes the packet there.
  // Called and returns with lock held.
  void WalkOne(std::unique_lock<std::mutex>& lock);
  // The MD5 verdict of the packet at offset; false when a read failed.
  bool Check(uint64_t offset, const PACKET_HEADER& header, std::vector<uint8_t>& buffer, bool& matches);
  // The verdicts of a group, hashed side by side: known false for a packet
  // whose read failed.
  void CheckTogether(const Group& group, std::vector<uint8_t>& buffer, bool* known, bool* matches);

  const DiskFile& file;
  const uint64_t filesize;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, Candidate> candidates;
  std::deque<uint64_t> waiting;  // offsets of waiting candidates, in order
  uint64_t walknext = 0;         // where the walk reads its next header
  bool walkended = false;
  bool walking = false;
  bool stopping = false;
  std::vector<std::thread> threads;
};

#endif
