// PacketPrecheck checks the MD5s of a recovery file's packets on threads of
// its own, ahead of the packet search: it walks the file from packet to
// packet by their headers' lengths, the way an undamaged file is laid out,
// and hashes each packet it passes. The search then takes the verdict of a
// packet instead of hashing it, so the packets of one large file are checked
// several at a time. Where the walk meets anything but a packet header it
// stops until the search finds the next packet, and goes on after it.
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

  void Work();
  // The MD5 verdict of the packet at offset; false when a read failed.
  bool Check(uint64_t offset, const PACKET_HEADER& header, std::vector<uint8_t>& buffer, bool& matches);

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
