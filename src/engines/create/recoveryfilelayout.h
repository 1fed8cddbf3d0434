// How a new recovery set is spread over its files: which recovery blocks
// each volume holds under the chosen scheme, the file names, and where the
// copies of the critical packets go between the recovery slices. Pure
// computations; the creator lays out and creates the files from them.
#ifndef PAR2_ENGINES_RECOVERYFILELAYOUT_H
#define PAR2_ENGINES_RECOVERYFILELAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/scheme.h"

// One recovery file: the volumes first, the index file last (count 0).
struct OutputFileAllotment {
  std::string filename;
  uint32_t exponent = 0;  // first recovery exponent held
  uint32_t count = 0;     // number of recovery blocks held
};

// Longest volume name; longer ones are cut.
constexpr size_t kMaxRecoveryFileName = 4094;

// The first exponents and block counts of filecount volumes holding
// blockcount blocks from exponent firstblock, followed by the index file's
// record, names left empty. largestfileblocks is the block count of the
// largest source file (Limited scheme; 0 counts as 1). False for the
// Unspecified scheme with volumes to fill.
bool AllotRecoveryBlocks(Scheme scheme, uint32_t filecount, uint32_t blockcount, uint32_t firstblock,
                         uint64_t largestfileblocks, std::vector<OutputFileAllotment>& allotment);

// Names every record: volumes "<name>.vol<exponent>+<count>.par2", each
// number zero-padded to the digit count of the largest over all records
// (the index file's included), and the index file "<name>.par2".
void NameRecoveryFiles(const std::string& parfilename, std::vector<OutputFileAllotment>& allotment);

// The first name that occurs twice in the allotment, or an empty string.
std::string DuplicateRecoveryFileName(const std::vector<OutputFileAllotment>& allotment);

// Copies of each critical packet in a volume of blockcount recovery blocks:
// the bit length of blockcount (1 for an index file or a volume without blocks).
uint32_t CriticalPacketCopies(uint32_t blockcount);

// How many critical packets (taken cyclically from the sorted list of
// criticalcount packets) follow each of the blockcount recovery slices of a
// volume, so that every packet appears CriticalPacketCopies times, spread
// evenly and never before the first slice.
std::vector<uint32_t> CriticalPacketsAfterSlices(uint32_t blockcount, uint32_t criticalcount);

// Number of decimal digits of value (1 for 0 to 9).
uint32_t DecimalDigits(uint64_t value);

#endif
