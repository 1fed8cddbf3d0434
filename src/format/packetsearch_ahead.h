// PacketSearchAhead runs the packet search of one recovery file on another
// thread, so that the MD5 checks of several files' packets go on at once
// while the loader takes the packets of an earlier file. It keeps only what
// the search found (offsets and headers), never packet bodies, and holds at
// most a fixed number of findings: the search waits while the loader is
// behind.
//
// What the loader sees is what a PacketSearch over its own copy of the file
// would have shown it, in the same order: each valid packet, each progress
// offset that passed the filter, and the error text its reads wrote.
#ifndef PAR2_FORMAT_PACKETSEARCH_AHEAD_H
#define PAR2_FORMAT_PACKETSEARCH_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "format/packet_header.h"

class PacketSearchAhead {
 public:
  // Findings held at most before the search waits for the loader.
  static constexpr size_t kCapacity = 4096;

  struct Finding {
    enum class Kind { Packet, Progress, Errors, End };
    Kind kind = Kind::End;
    uint64_t offset = 0;
    PACKET_HEADER header{};
    std::string errors;  // text the reads wrote to the error stream
  };

  // progressworthy(offset, filesize) tells which examined offsets the loader
  // shows (it may be empty: then none is kept). helperthreads: as for
  // PacketSearch.
  PacketSearchAhead(std::string filename, std::function<bool(uint64_t, uint64_t)> progressworthy,
                    unsigned helperthreads = 0);
  PacketSearchAhead(const PacketSearchAhead&) = delete;
  PacketSearchAhead& operator=(const PacketSearchAhead&) = delete;

  // On the helper thread: opens the file and searches it to its end, or
  // until Cancel. What it throws is kept and thrown by Next instead.
  void Run();

  // For the loader: waits until the file is opened; true with its size when
  // it was, false when it could not be (the loader then searches it itself).
  bool Opened(uint64_t& filesize);
  // Waits for the next finding; an End finding comes last. Throws what the
  // search threw, after the findings before it.
  Finding Next();
  // Makes Run stop at its next finding. Safe at any time, also before Run.
  void Cancel();

 private:
  // False when cancelled.
  bool Push(Finding finding);
  void Search();
  void SetOpened(bool opened, uint64_t filesize);

  const std::string filename;
  const std::function<bool(uint64_t, uint64_t)> progressworthy;
  const unsigned helperthreads;

  std::mutex mutex;
  std::condition_variable changed;
  bool openknown = false;
  bool openok = false;
  uint64_t size = 0;
  bool cancelled = false;
  std::exception_ptr failure;
  std::deque<Finding> findings;
};

#endif
