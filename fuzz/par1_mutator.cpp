/*
 * Applies one of five mutations to a PAR 1.0 file, aimed at its header fields, its file list or
 * its raw bytes, and then usually recomputes the control hash so that the change is not simply
 * caught as a hash mismatch. The work is done on a string copy, which is cut to maxSize before it
 * is hashed and copied back.
 */
#include "par1_mutator.h"

#include <algorithm>
#include <random>
#include <string>

#include "fuzz_mutation.h"
#include "hasher/md5.h"

namespace {

constexpr size_t kHeaderSize = 96;
constexpr size_t kControlHash = 16;
constexpr size_t kHashedFrom = 32;
constexpr size_t kListOffsetField = 64;
constexpr size_t kListSizeField = 72;
constexpr size_t kEntrySizeMinimum = 57;
constexpr uint32_t kSkip16kGenerator = 0x03000101;

// Changes one of the integer fields of the file-list entry chosen at random:
// its size, status or file size.
void MutateListEntry(std::string& file, std::mt19937& random) {
  if (file.size() < kHeaderSize) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const uint64_t listOffset = GetLittleEndian64(bytes + kListOffsetField);
  const uint64_t listSize = GetLittleEndian64(bytes + kListSizeField);
  // The first test must come first: it keeps the subtraction from wrapping, and together they put
  // the whole list inside the file.
  if (listOffset >= file.size() || listSize > file.size() - listOffset) return;
  uint64_t entry = listOffset;
  const uint64_t end = listOffset + listSize;
  for (unsigned skip = random() % 4; skip > 0 && end - entry >= kEntrySizeMinimum; --skip) {
    const uint64_t entrySize = GetLittleEndian64(bytes + entry);
    // Stops on a size that would not advance properly or would reach the end, so entry stays
    // inside the list and the next size read stays in bounds.
    if (entrySize < kEntrySizeMinimum || entrySize >= end - entry) break;
    entry += entrySize;
  }
  PutLittleEndian(file, entry + 8 * (random() % 3), InterestingValue(random), 8);
}

}  // namespace

size_t MutatePar1File(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 random(seed);
  std::string file(reinterpret_cast<const char*>(data), size);
  const size_t room = maxSize > size ? maxSize - size : 0;
  switch (random() % 5) {
    case 0:  // raw bytes anywhere
      MutateBytes(file, std::min<size_t>(room, 4096));
      break;
    case 1:  // one of the 64-bit header fields from the volume number on
      // Picks offset 48, 56, 64, 72, 80 or 88; 64 and 72 are the list offset and size that
      // MutateListEntry reads.
      PutLittleEndian(file, 48 + 8 * (random() % 6), InterestingValue(random), 8);
      break;
    case 2:  // file or generator version
      PutLittleEndian(file, random() % 2 ? 8 : 12, random() % 2 ? kSkip16kGenerator : InterestingValue(random), 4);
      break;
    case 3:
      MutateListEntry(file, random);
      break;
    default: {  // the bytes after the header only (list, names, data)
      if (file.size() <= kHeaderSize) break;
      std::string tail = file.substr(kHeaderSize);
      MutateBytes(tail, std::min<size_t>(room, 4096));
      file.resize(kHeaderSize);
      file += tail;
      break;
    }
  }
  if (file.size() > maxSize) file.resize(maxSize);
  // Has to follow every other change, as it covers all bytes from 32 on and lands in bytes 16 to
  // 31. One time in sixteen the old hash stays, so that mismatches are tried too.
  if (file.size() >= kHashedFrom && random() % 16 != 0) {
    MD5Single md5;
    md5.update(file.data() + kHashedFrom, file.size() - kHashedFrom);
    md5.end(&file[kControlHash]);
  }
  std::memcpy(data, file.data(), file.size());
  return file.size();
}
