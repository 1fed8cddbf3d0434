// PacketSearch finds the valid packets of one recovery file, which may be
// damaged, padded or shifted: it searches for the packet magic, and takes a
// packet only when its length (at least 64, a multiple of 4, inside the
// file) and its MD5 check. After a good packet the search goes on at its
// end; anything else is passed over one byte at a time.
//
// The work follows the file's size, whatever it holds. Every read goes
// through one buffer of at most 1 MiB, so a stretch full of false headers is
// read once. Candidates that fail their hash may cost up to twice the file
// size plus 1 MiB of hashing; honest files, damaged ones included, stay well
// within that. Once it is spent, a candidate is still checked when it holds
// no other magic (such candidates never overlap, so together they cost one
// pass), but one that does (false headers claiming to run far, each inside
// the one before) is passed over unhashed.
#ifndef PAR2_FORMAT_PACKETSEARCH_H
#define PAR2_FORMAT_PACKETSEARCH_H

#include <cstdint>
#include <functional>
#include <memory>

#include "format/packet_header.h"

class DiskFile;
class MD5Single;
class PacketPrecheck;

class PacketSearch {
 public:
  // Bytes buffered per file, at most.
  static constexpr uint64_t kBufferSize = 1048576;

  // The file must be open and stay open while the search is used. A large
  // file has its packets' MD5s checked ahead on up to `helperthreads`
  // threads of their own (PacketPrecheck); the findings are the same.
  explicit PacketSearch(DiskFile& file, unsigned helperthreads = 0);
  ~PacketSearch();
  PacketSearch(const PacketSearch&) = delete;
  PacketSearch& operator=(const PacketSearch&) = delete;

  // The first valid packet at or after offset: true with offset moved to it
  // and its header. False at the end of the file, or when a header or the
  // search cannot be read. progress is called with the offset each time a
  // position is examined anew (it may be empty).
  bool Next(uint64_t& offset, PACKET_HEADER& header, const std::function<void(uint64_t)>& progress);

  // Bytes hashed so far, and candidates passed over for the budget.
  uint64_t HashedBytes() const { return hashedbytes; }
  uint64_t UncheckedCandidates() const { return uncheckedcandidates; }

 private:
  // Makes the buffer hold [position, position + length); length <= buffer
  // size. A read fills the whole buffer unless readahead is false.
  bool Buffer(uint64_t position, uint64_t length, bool readahead = true);
  // The first position p in [from, limit) with the magic and p + 64 within
  // the file. False with readfailed clear when there is none.
  bool FindMagic(uint64_t from, uint64_t limit, uint64_t& found, bool& readfailed);
  // MD5 of header bytes 32 onwards and the body against the header's hash.
  bool HashMatches(const PACKET_HEADER& header, uint64_t offset, bool& readfailed);
  bool Update(MD5Single& context, uint64_t from, uint64_t to);

  DiskFile& file;
  uint64_t filesize;
  uint64_t buffersize;
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t bufferstart = 0;
  uint64_t bufferlength = 0;

  // What the last magic search established: no magic in [searchfrom, end),
  // where end is searchfound when magicfound is set (the magic lies there)
  // and searchto otherwise.
  bool searchvalid = false;
  bool magicfound = false;
  uint64_t searchfrom = 0;
  uint64_t searchto = 0;
  uint64_t searchfound = 0;

  uint64_t budget;
  uint64_t hashedbytes = 0;
  uint64_t uncheckedcandidates = 0;
  std::unique_ptr<PacketPrecheck> precheck;
};

#endif
