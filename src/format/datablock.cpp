/*
 * Maps positions inside a block to a range of a file. IsPlaced decides whether the file covers
 * enough of the block. ReadData fills with zeros what the block or the file does not cover, while
 * WriteData cuts the data off at the block's end. Both check offset plus position against
 * UINT64_MAX before using the sum, so it cannot wrap.
 */
#include "format/datablock.h"

#include <algorithm>
#include <cstring>

#include "files/diskfile.h"

bool DataBlock::IsPlaced() const {
  if (diskfile == nullptr) return false;
  if (requiredsize == 0) return true;
  const uint64_t filesize = diskfile->FileSize();
  // offset + length does not fit: no file can reach that far.
  const bool reachesEnd = offset <= UINT64_MAX - length && filesize >= offset + length;
  // The last block of a file may reach past the file's end: with offset 2000, length 1000 and
  // required size 2500, a file of 2500 bytes is enough.
  return reachesEnd || filesize >= requiredsize;
}

bool DataBlock::Open() {
  if (diskfile == nullptr) return false;
  if (diskfile->IsOpen()) return true;
  return diskfile->Open();
}

bool DataBlock::ReadData(uint64_t position, uint64_t count, void* buffer) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (position >= length) {
    std::memset(out, 0, count);
    return true;
  }
  uint64_t wanted = std::min(length - position, count);
  // Bytes the file holds from the start of the read on.
  uint64_t available = 0;
  if (diskfile != nullptr && offset <= UINT64_MAX - position) {
    const uint64_t start = offset + position;
    const uint64_t filesize = diskfile->FileSize();
    if (filesize > start) available = filesize - start;
  }
  // With offset 2000, length 1000 and a 2500-byte file, a request for 300 bytes at position 400
  // reads 100 and zeroes 200.
  wanted = std::min(wanted, available);
  if (wanted > 0 && !diskfile->Read(offset + position, out, wanted)) return false;
  if (wanted < count) std::memset(out + wanted, 0, count - wanted);
  return true;
}

bool DataBlock::WriteData(uint64_t position, uint64_t count, const void* data, uint64_t& written) {
  written = 0;
  if (position >= length) return true;
  const uint64_t size = std::min(length - position, count);
  if (diskfile == nullptr || offset > UINT64_MAX - position) return false;
  if (size > 0 && !diskfile->Write(offset + position, data, size)) return false;
  written = size;
  return true;
}
