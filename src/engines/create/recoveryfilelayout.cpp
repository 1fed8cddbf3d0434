/*
 * Splits a run of recovery blocks into exponent ranges, one per volume, turns those ranges into
 * file names, and spaces critical packets between the slices of a volume. AllotRecoveryBlocks
 * comes first: it sizes the vector to the volumes plus one trailing index record, and
 * NameRecoveryFiles relies on that record being last. DuplicateRecoveryFileName is useful only
 * after naming, since names are empty until then. The two packet functions work on a single
 * volume's block count and share no state with the rest.
 */
#include "engines/create/recoveryfilelayout.h"

#include <algorithm>
#include <set>

namespace {

// low * 2^i, saturated: past 2^32 it exceeds any recovery block count.
uint64_t DoublingCount(uint64_t low, uint32_t i) {
  if (i >= 32) return UINT64_MAX;
  const uint64_t factor = uint64_t(1) << i;
  // Dividing UINT64_MAX instead of multiplying first keeps the overflow test itself from
  // overflowing.
  return low > UINT64_MAX / factor ? UINT64_MAX : low * factor;
}

// Volumes [begin, end) get low, 2 low, 4 low, ... blocks from exponent
// `exponent` until `rest` runs out; the later ones get none.
void AllotDoubling(std::vector<OutputFileAllotment>& allotment, uint32_t begin, uint32_t end, uint64_t low,
                   uint32_t& exponent, uint32_t& rest) {
  for (uint32_t i = begin; i < end; ++i) {
    // The minimum with rest makes the cast lossless and keeps rest from going below zero. With low
    // 1, ten blocks and four volumes the counts are 1, 2, 4, 3.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(DoublingCount(low, i - begin), rest));
    allotment[i].exponent = exponent;
    allotment[i].count = count;
    exponent += count;
    rest -= count;
  }
}

}  // namespace

uint32_t DecimalDigits(uint64_t value) {
  uint32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

bool AllotRecoveryBlocks(Scheme scheme, uint32_t filecount, uint32_t blockcount, uint32_t firstblock,
                         uint64_t largestfileblocks, std::vector<OutputFileAllotment>& allotment) {
  allotment.assign(size_t(filecount) + 1, OutputFileAllotment{});
  uint32_t exponent = firstblock;
  uint32_t indexexponent = firstblock;
  uint32_t rest = blockcount;

  if (filecount > 0) {
    switch (scheme) {
      case Scheme::Doubling: {
        // The smallest power of two low with low * (2^n - 1) >= B; n files of
        // 1, 2, 4, ... blocks hold 2^n - 1 of them (beyond 32 files, any B).
        const uint64_t capacity = filecount >= 33 ? UINT64_MAX : (uint64_t(1) << filecount) - 1;
        // Twenty blocks in three files: capacity is 7, so low goes 1, 2, 4 (7 and 14 are too few,
        // 28 is enough) and the volumes get 4, 8 and 8.
        uint64_t low = 1;
        while (capacity != UINT64_MAX && low * capacity < blockcount) low *= 2;
        AllotDoubling(allotment, 0, filecount, low, exponent, rest);
        indexexponent = exponent;
        break;
      }
      case Scheme::Limited: {
        // No volume larger than the largest source file: fill full volumes
        // from the top while at least two volumes' worth remain, then the
        // lower volumes with the doubling sequence. A set of empty files has
        // no largest file; one block then stands for it, as when counting.
        const uint32_t perfile =
            static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(largestfileblocks, 1), UINT32_MAX / 2));
        uint32_t top = filecount;
        uint32_t topexponent = firstblock + blockcount;
        // The cap on perfile keeps 2 * perfile within 32 bits. Ten blocks from exponent 0, five
        // volumes, perfile 3: the top two take exponents 7 and 4 with 3 blocks each, and the
        // remaining 4 go to the lower three as 1, 2, 1.
        while (rest >= 2 * perfile && top > 0) {
          --top;
          topexponent -= perfile;
          allotment[top].exponent = topexponent;
          allotment[top].count = perfile;
          rest -= perfile;
        }
        AllotDoubling(allotment, 0, top, 1, exponent, rest);
        // The index file holds no blocks, but its exponent still counts towards the padding width
        // in NameRecoveryFiles.
        indexexponent = top < filecount ? topexponent : firstblock + blockcount;
        break;
      }
      case Scheme::Uniform: {
        // The remainder goes one block each to the first volumes: ten blocks in four files give 3,
        // 3, 2, 2.
        const uint32_t each = blockcount / filecount;
        const uint32_t larger = blockcount % filecount;
        for (uint32_t i = 0; i < filecount; ++i) {
          const uint32_t count = each + (i < larger ? 1 : 0);
          allotment[i].exponent = exponent;
          allotment[i].count = count;
          exponent += count;
        }
        indexexponent = exponent;
        break;
      }
      case Scheme::Unspecified:
      default:
        return false;
    }
  } else {
    indexexponent = firstblock + blockcount;
  }
  allotment.back().exponent = indexexponent;
  allotment.back().count = 0;
  return true;
}

void NameRecoveryFiles(const std::string& parfilename, std::vector<OutputFileAllotment>& allotment) {
  uint32_t largestexponent = 0;
  uint32_t largestcount = 0;
  for (const OutputFileAllotment& record : allotment) {
    largestexponent = std::max(largestexponent, record.exponent);
    largestcount = std::max(largestcount, record.count);
  }
  const uint32_t exponentdigits = DecimalDigits(largestexponent);
  const uint32_t countdigits = DecimalDigits(largestcount);
  auto padded = [](uint32_t value, uint32_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
  };

  // Written as i + 1 < size so that an empty vector does not wrap around. Volumes of 1, 2, 4, 3
  // blocks from exponent 0 have an index exponent of 10, so the first is named ".vol00+1.par2".
  for (size_t i = 0; i + 1 < allotment.size(); ++i) {
    std::string name = parfilename + ".vol" + padded(allotment[i].exponent, exponentdigits) + "+" +
                       padded(allotment[i].count, countdigits) + ".par2";
    if (name.size() > kMaxRecoveryFileName) name.resize(kMaxRecoveryFileName);
    allotment[i].filename = name;
  }
  if (!allotment.empty()) allotment.back().filename = parfilename + ".par2";
}

// Volumes left without blocks share one exponent and a zero count, hence one name; cutting long
// names can also make them equal.
std::string DuplicateRecoveryFileName(const std::vector<OutputFileAllotment>& allotment) {
  std::set<std::string> seen;
  for (const OutputFileAllotment& record : allotment) {
    if (!seen.insert(record.filename).second) return record.filename;
  }
  return std::string();
}

uint32_t CriticalPacketCopies(uint32_t blockcount) {
  uint32_t bits = 0;
  while (blockcount != 0) {
    ++bits;
    blockcount >>= 1;
  }
  return std::max<uint32_t>(bits, 1);
}

// The remainder carried in the accumulator spreads the packets without drift. Five slices and four
// critical packets need 4 * 3 = 12 placements, which fall as 2, 2, 3, 2, 3. With no slices the
// loop never runs, so there is no division by zero.
std::vector<uint32_t> CriticalPacketsAfterSlices(uint32_t blockcount, uint32_t criticalcount) {
  std::vector<uint32_t> after(blockcount, 0);
  const uint64_t perslice = uint64_t(criticalcount) * CriticalPacketCopies(blockcount);
  uint64_t accumulator = 0;
  for (uint32_t slice = 0; slice < blockcount; ++slice) {
    accumulator += perslice;
    const uint64_t placed = accumulator / blockcount;
    after[slice] = static_cast<uint32_t>(placed);
    accumulator -= placed * blockcount;
  }
  return after;
}
