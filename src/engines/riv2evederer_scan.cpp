// Riv2Evederer: finding the blocks of the set in one data file, wherever they
// lie, with a sliding window, and saying what the file is.
#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "engines/riv2evederer.h"
#include "common/progress.h"
#include "format/filechecksummer.h"

// Moves a block-sized window through one file and asks blocktable at each stop whether a block of
// the set begins there. A hit advances by the block's length, a miss by one byte, with optional
// data skips and filtered slides to save lookups. On entry sourcefile is the target the file
// stands for, or null; on return it is the file whose block was found first. Finding nothing still
// returns true, while false means that the scanner failed. Several scans may run at once, so
// output goes out under outputmutex and scannedbytes is atomic.
bool Riv2Evederer::ScanDataFile(DiskFile* diskfile, const std::string& base, Riv2EvedererSourceFile*& sourcefile,
                                MatchType& matchtype, MD5Hash& hashfull, MD5Hash& hash16k, uint32_t& count,
                                std::mutex& outputmutex) {
  matchtype = MatchNone;
  Riv2EvedererSourceFile* const owner = sourcefile;
  const std::string name = RelativeDisplayName(diskfile->FileName(), base);
  const uint64_t filesize = diskfile->FileSize();

  // An empty file returns before any scanning, so count and both hashes are left as the caller
  // passed them.
  if (filesize == 0) {
    if (Shows(noise, NoiseLevel::Quiet)) {
      std::lock_guard<std::mutex> lock(outputmutex);
      outstream << (owner ? "Target: \"" : "File: \"") << name << "\" - empty." << std::endl;
    }
    return true;
  }

  const std::string display = ShortDisplayName(name);

  FileCheckSummer scanner(diskfile, blocksize, windowtable);
  // A block size the memory cannot hold twice ends the run as out of memory.
  if (!scanner.BufferAllocated()) throw std::bad_alloc();
  // With its whole-file MD5 on a thread of its own a scan keeps two
  // processors busy: worth it only while the file threads leave them free.
  const unsigned processors = std::thread::hardware_concurrency();
  scanner.AllowFileHashThread(processors == 0 || 2 * uint64_t(filethreads) <= processors);
  // Reading ahead, with two block MD5s beside that chain, keeps two more.
  scanner.AllowReadAhead(processors != 0 && 4 * uint64_t(filethreads) <= processors);
  if (!scanner.Start()) return false;

  Riv2EvedererSourceFile* current = owner;
  // Starts as a full match and is only ever lowered: any miss, gap or block out of order makes it
  // partial for good.
  matchtype = MatchFull;
  count = 0;
  VerificationHashNode* suggested = nullptr;
  bool several = false;

  // With data skipping only about skipleaway bytes either side of where the
  // next block would start are tried; the rest is jumped over.
  const uint64_t window = skipleaway >= blocksize / 2 + 1 ? blocksize : std::min(blocksize, 2 * skipleaway);
  const uint64_t skipdistance = dataskipping ? blocksize - window : 0;
  // Starting half way tries only the leeway after the expected position. With the numbers above, a
  // block ending at 5000 is followed by tries at 5000 to 5063, a jump to 5936, then 128 tries
  // around 6000, where the next block but one would start.
  uint64_t unmatched = window / 2;
  uint64_t nodatastart = 0;
  uint64_t skipped = 0;
  uint64_t pending = 0;
  uint64_t lastpos = 0;
  bool linepending = false;
  const bool progress = Shows(noise, NoiseLevel::Normal);

  if (progress) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << "Opening: \"" << display << "\"" << std::endl;
  }

  auto noDataLine = [&](uint64_t from, uint64_t to) {
    std::lock_guard<std::mutex> lock(outputmutex);
    // A progress line is still open on the terminal, so it is ended before the message is written.
    if (linepending) {
      outstream << std::endl;
      linepending = false;
    }
    outstream << "No data found between offset " << from << " and " << to << std::endl;
  };

  while (scanner.Offset() < filesize) {
    const uint64_t offset = scanner.Offset();

    if (progress) {
      pending += offset - lastpos;
      lastpos = offset;
      if (pending >= blocksize || filesize - offset < blocksize) {
        // Counting under the output lock keeps the printed values in order
        // when several files are scanned at once.
        const uint64_t total = scanningextra ? extrabytestoscan : sourcebytestoscan;
        std::lock_guard<std::mutex> lock(outputmutex);
        const uint64_t old = scannedbytes.fetch_add(pending);
        if (WriteProgressLine(outstream, "Scanning: ", old, static_cast<unsigned __int128>(old) + pending, total)) {
          linepending = true;
        }
        pending = 0;
      }
    }

    VerificationHashNode* entry = blocktable.LookupAndPlaceBlock(suggested, current, scanner, blocklistsready);
    if (entry) {
      if (Shows(noise, NoiseLevel::Verbose) && nodatastart < offset) noDataLine(nodatastart, offset);
      // After the first hit only the direct successor of the previous block keeps the match full.
      // The first hit itself must be a file's first block at offset 0.
      if (count > 0) {
        if (entry != suggested) matchtype = MatchPartial;
        // current stays with the file of the first block found; blocks of other files still count
        // but only set this flag.
        if (entry->sourcefile != current) several = true;
      } else {
        current = entry->sourcefile;
        if (!entry->firstblock || offset != 0) matchtype = MatchPartial;
      }
      ++count;
      suggested = entry->next;
      if (!scanner.Jump(entry->length)) return false;
      unmatched = window / 2;
      nodatastart = std::min(scanner.Offset(), filesize);
    } else {
      matchtype = MatchPartial;
      if (!scanner.Jump(1)) return false;
      if (skipdistance != 0) {
        ++unmatched;
        if (unmatched >= window && scanner.Offset() < filesize) {
          const uint64_t before = scanner.Offset();
          if (!scanner.Jump(skipdistance)) return false;
          // Clamped to the file size, so that a jump past the end counts only bytes that exist.
          skipped += std::min(scanner.Offset(), filesize) - before;
          unmatched = 0;
        }
      }
      // After a miss the successor of the last block is no longer expected here.
      suggested = nullptr;

      // Positions whose CRC-32 no block has cannot match: slide over them
      // without a lookup each, stopping where the loop above would act
      // differently (a data skip, a progress line, the last block's region).
      uint64_t limit = UINT64_MAX;
      // Stops one short of the skip, so that the loop's own miss triggers it: with window 128 and
      // unmatched 65 the limit is 62, which leads to 127, and the next miss makes 128.
      if (skipdistance != 0) limit = window > unmatched + 1 ? window - unmatched - 1 : 0;
      if (progress) {
        const uint64_t sincelast = pending + (scanner.Offset() - lastpos);
        const bool lastregion = filesize - std::min(scanner.Offset(), filesize) <= blocksize;
        // With blocksize 1000 and 300 bytes since the last report, at most 700 may be slid over.
        // In the last block's region the limit is 0, because the loop reports at each position
        // there.
        limit = std::min(limit, lastregion || sincelast >= blocksize ? 0 : blocksize - sincelast);
      }
      uint64_t moved = 0;
      if (limit > 0 && scanner.Offset() < filesize &&
          !scanner.SlidePastNonCandidates(blocktable.CandidateFilter(), limit, moved)) {
        return false;
      }
      // Positions slid over are misses too and must count towards the next skip.
      if (skipdistance != 0) unmatched += moved;
    }
  }

  if (progress) scannedbytes.fetch_add(filesize - std::min(lastpos, filesize));
  if (Shows(noise, NoiseLevel::Verbose) && nodatastart < filesize) noDataLine(nodatastart, filesize);

  scanner.GetFileHashes(hashfull, hash16k);

  if (Shows(noise, NoiseLevel::Debug)) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << std::string(display.size() + 19, ' ') << "\r[DEBUG] matchcount: " << count << std::endl
              << "[DEBUG] ----------------------" << std::endl;
  }

  // Without a hit current was never changed, so the caller gets its own value back.
  sourcefile = current;
  const bool quiet = Shows(noise, NoiseLevel::Quiet);
  const char* prefix = owner ? "Target: \"" : "File: \"";

  if (count == 0) {
    matchtype = MatchNone;
    if (quiet) {
      std::lock_guard<std::mutex> lock(outputmutex);
      outstream << "File: \"" << name << "\" - no data found." << std::endl;
    }
  } else {
    const uint32_t blocks = current->GetVerificationPacket()->BlockCount();
    const DescriptionPacket* description = current->GetDescriptionPacket();
    const std::string found = RelativeDisplayName(current->TargetFileName(), base);
    // An unbroken run of blocks is not enough: a file of 10 blocks cut off after the seventh is
    // still MatchFull here with count 7. Size and both hashes must agree as well.
    if (matchtype == MatchFull && count == blocks && filesize == description->FileSize() &&
        hashfull == description->HashFull() && hash16k == description->Hash16k()) {
      if (quiet) {
        std::lock_guard<std::mutex> lock(outputmutex);
        if (current == owner) {
          outstream << "Target: \"" << name << "\" - found." << std::endl;
        } else {
          outstream << prefix << name << "\" - is a match for \"" << found << "\"." << std::endl;
        }
      }
      // The skip notice below is not missed here: a skip needs a miss, and a miss has already
      // ruled out a full match.
      return true;
    }

    matchtype = MatchPartial;
    if (quiet) {
      std::lock_guard<std::mutex> lock(outputmutex);
      // Tested first, since a count gathered from several files cannot be set against the block
      // total of one.
      if (several) {
        if (owner) {
          outstream << "Target: \"" << name << "\" - damaged, found " << count
                    << " data blocks from several target files." << std::endl;
        } else {
          outstream << "File: \"" << name << "\" - found " << count << " data blocks from several target files."
                    << std::endl;
        }
      } else if (current == owner) {
        outstream << "Target: \"" << name << "\" - damaged. Found " << count << " of " << blocks << " data blocks."
                  << std::endl;
      } else if (owner) {
        outstream << "Target: \"" << name << "\" - damaged. Found " << count << " of " << blocks
                  << " data blocks from \"" << found << "\"." << std::endl;
      } else {
        outstream << "File: \"" << name << "\" - found " << count << " of " << blocks << " data blocks from \"" << found
                  << "\"." << std::endl;
      }
    }
  }

  if (quiet && skipped > 0) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << skipped << " bytes of data were skipped whilst scanning." << std::endl
              << "If there are not enough blocks found to repair: try again "
              << "with the -N option." << std::endl;
  }
  return true;
}
