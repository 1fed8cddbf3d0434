#include "format/packetsearch.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "files/diskfile.h"
#include "format/packetprecheck.h"
#include "hasher/md5.h"

namespace {

// A file gets one precheck thread per this many bytes: its packets are then
// large enough for the handing over to cost little beside their hashing.
constexpr uint64_t kPrecheckBytesPerThread = 8 << 20;

}  // namespace

PacketSearch::PacketSearch(DiskFile& diskfile, unsigned helperthreads)
    : file(diskfile),
      filesize(diskfile.FileSize()),
      buffersize(std::min(filesize, kBufferSize)),
      buffer(new uint8_t[std::max<uint64_t>(buffersize, 1)]),
      budget(filesize > (UINT64_MAX - kBufferSize) / 2 ? UINT64_MAX : 2 * filesize + kBufferSize) {
  const unsigned threads = unsigned(std::min<uint64_t>(helperthreads, filesize / kPrecheckBytesPerThread));
  if (threads > 0) {
    precheck.reset(new PacketPrecheck(file, filesize));
    if (precheck->Begin(threads, [](std::function<void()> task) { return std::thread(std::move(task)); }) == 0)
      precheck.reset();
  }
}

PacketSearch::~PacketSearch() = default;

bool PacketSearch::Buffer(uint64_t position, uint64_t length, bool readahead) {
  if (position >= bufferstart && position - bufferstart <= bufferlength &&
      length <= bufferlength - (position - bufferstart)) {
    return true;
  }
  const uint64_t amount = readahead ? std::min(buffersize, filesize - position) : length;
  bufferlength = 0;
  if (amount < length || !file.Read(position, buffer.get(), size_t(amount))) return false;
  bufferstart = position;
  bufferlength = amount;
  return true;
}

bool PacketSearch::FindMagic(uint64_t from, uint64_t limit, uint64_t& found, bool& readfailed) {
  readfailed = false;
  const uint64_t headersize = packet_layout::kHeaderSize;
  if (filesize < headersize) return false;
  // Positions at which a whole header fits.
  limit = std::min(limit, filesize - headersize + 1);

  // Go on from what the last search established when it covers from.
  uint64_t start = from;
  if (searchvalid && searchfrom <= from) {
    if (magicfound && from <= searchfound) {
      if (searchfound >= limit) return false;
      found = searchfound;
      return true;
    }
    if (!magicfound && from <= searchto) {
      start = searchfrom;
      from = searchto;
    }
  }

  uint64_t position = from;
  while (position < limit) {
    if (!Buffer(position, sizeof packet_magic)) {
      readfailed = true;
      searchvalid = false;
      return false;
    }
    const uint8_t* const data = buffer.get() + (position - bufferstart);
    // Magic starts examined in this buffer: those whose 8 bytes it holds.
    const uint64_t available = bufferlength - (position - bufferstart) - (sizeof packet_magic - 1);
    const uint64_t count = std::min(available, limit - position);
    for (uint64_t i = 0; i < count;) {
      const void* hit = std::memchr(data + i, packet_magic[0], size_t(count - i));
      if (!hit) break;
      i = uint64_t(static_cast<const uint8_t*>(hit) - data);
      if (std::memcmp(data + i, packet_magic, sizeof packet_magic) == 0) {
        found = position + i;
        searchvalid = true;
        magicfound = true;
        searchfrom = start;
        searchfound = found;
        return true;
      }
      ++i;
    }
    position += count;
  }
  searchvalid = true;
  magicfound = false;
  searchfrom = start;
  searchto = std::max(position, from);
  return false;
}

bool PacketSearch::Update(MD5Single& context, uint64_t from, uint64_t to) {
  while (from < to) {
    if (!Buffer(from, 1)) return false;
    const uint64_t take = std::min(to, bufferstart + bufferlength) - from;
    context.update(buffer.get() + (from - bufferstart), size_t(take));
    hashedbytes += take;
    from += take;
  }
  return true;
}

bool PacketSearch::HashMatches(const PACKET_HEADER& header, uint64_t offset, bool& readfailed) {
  readfailed = false;
  if (precheck) {
    const int verdict = precheck->Verdict(offset, header);
    if (verdict >= 0) {
      hashedbytes += header.length - packet_layout::kHeaderSize;
      return verdict == 1;
    }
  }
  MD5Single context;
  context.update(reinterpret_cast<const uint8_t*>(&header) + packet_layout::kSetIdOffset,
                 packet_layout::kHeaderSize - packet_layout::kSetIdOffset);
  readfailed = !Update(context, offset + packet_layout::kHeaderSize, offset + header.length);
  if (readfailed) return false;
  MD5Hash hash;
  context.end(hash);
  return hash == header.hash;
}

bool PacketSearch::Next(uint64_t& offset, PACKET_HEADER& header, const std::function<void(uint64_t)>& progress) {
  const uint64_t headersize = packet_layout::kHeaderSize;
  while (filesize >= headersize && offset <= filesize - headersize) {
    if (progress) progress(offset);
    // A header where the last packet ended is read alone: its body is read
    // on from there, in order, as it is hashed.
    if (!Buffer(offset, headersize, false)) return false;
    std::memcpy(&header, buffer.get() + (offset - bufferstart), headersize);

    if (std::memcmp(header.magic, packet_magic, sizeof packet_magic) != 0) {
      bool readfailed = false;
      if (!FindMagic(offset + 1, UINT64_MAX, offset, readfailed)) return false;
      if (!Buffer(offset, headersize)) return false;
      std::memcpy(&header, buffer.get() + (offset - bufferstart), headersize);
    }

    if (!PacketHeaderFits(header, offset, filesize)) {
      ++offset;
      continue;
    }

    // Candidates that failed may cost twice the file in hashing. Past that,
    // only a candidate that holds no other magic is checked: such
    // candidates never overlap, while false headers nested in each other
    // would each cost the rest of the file.
    bool readfailed = false;
    if (header.length > budget) {
      uint64_t inner = 0;
      const bool nested = FindMagic(offset + 1, offset + header.length, inner, readfailed);
      if (readfailed) return false;
      if (nested) {
        ++uncheckedcandidates;
        ++offset;
        continue;
      }
    }

    if (HashMatches(header, offset, readfailed)) return true;
    if (!readfailed) budget -= std::min(budget, header.length);
    ++offset;
  }
  return false;
}
