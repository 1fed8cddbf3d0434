// Riv2Evederer: finding the blocks of the set in one data file, wherever they
// lie, with a sliding window, and saying what the file is.
#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <unordered_set>

#include "common/progress.h"
#include "engines/par2/riv2evederer.h"
#include "format/filechecksummer.h"

// With data skipping only about skipleaway bytes either side of where the
// next block would start are tried; the rest is jumped over.
struct Riv2Evederer::DataSkip {
  DataSkip(bool skipping, uint64_t skipleaway, uint64_t blocksize)
      : window(skipleaway >= blocksize / 2 + 1 ? blocksize : std::min(blocksize, 2 * skipleaway)),
        distance(skipping ? blocksize - window : 0),
        unmatched(window / 2) {}
  // A block was found: the positions tried next are the rest of the window.
  void Found() { unmatched = window / 2; }

  const uint64_t window;    // positions tried around each expected block start
  const uint64_t distance;  // the jump after them; 0 without data skipping
  uint64_t unmatched;       // positions tried since the window began
};

std::optional<Riv2Evederer::DataFileScan> Riv2Evederer::ScanDataFile(DiskFile* diskfile, const std::string& base,
                                                                     Riv2EvedererSourceFile* owner,
                                                                     std::mutex& outputmutex) {
  DataFileScan scan;
  scan.record = owner;
  const std::string name = RelativeDisplayName(diskfile->FileName(), base);
  const uint64_t filesize = diskfile->FileSize();

  if (filesize == 0) {
    if (Shows(noise, NoiseLevel::Quiet)) {
      std::lock_guard<std::mutex> lock(outputmutex);
      outstream << (owner ? "Target: \"" : "File: \"") << name << "\" - empty." << std::endl;
    }
    scan.empty = true;
    return scan;
  }

  FileCheckSummer scanner(diskfile, blocksize, windowtable);
  // A block size the memory cannot hold twice ends the run as out of memory.
  if (!scanner.BufferAllocated()) throw std::bad_alloc();
  // With its whole-file MD5 on a thread of its own a scan keeps two
  // processors busy: worth it only while the file threads leave them free.
  const unsigned processors = std::thread::hardware_concurrency();
  scanner.AllowFileHashThread(processors == 0 || 2 * uint64_t(filethreads) <= processors);
  // Reading ahead, with two block MD5s beside that chain, keeps two more.
  scanner.AllowReadAhead(processors != 0 && 4 * uint64_t(filethreads) <= processors);
  // Once that chain is dropped, the scan's share of the processors beyond
  // itself and those two hashes the blocks ahead.
  const unsigned share = processors / std::max(1u, unsigned(filethreads));
  scanner.AllowMoreReaders(share > 3 ? share - 3 : 0);
  if (!scanner.Start()) return std::nullopt;

  scan.match = MatchFull;
  WriteOpeningLine(name, outputmutex);
  BlocksFoundInFile found;
  ScanProgress progress;
  if (!WalkDataFile(scanner, scan, found, progress, outputmutex)) return std::nullopt;

  // A block can lie intact at its own place and still be jumped over, after
  // a match on a window that overlaps it (a copy of another block, say).
  std::unordered_set<const VerificationHashNode*> walked;
  if (!progress.nodata.empty()) walked = found.blocks;
  if (owner) {
    uint32_t credited = 0;
    if (!blocktable.FindAtOwnPlaces(owner, diskfile, found, credited)) return std::nullopt;
    if (credited > 0) {
      if (scan.count == 0) scan.record = owner;
      if (scan.record != owner) scan.several = true;
      scan.match = MatchPartial;
      scan.count += credited;
    }
  }
  if (!progress.nodata.empty()) WriteNoDataLines(progress, found, walked, outputmutex);

  scan.hashfullknown = scanner.GetFileHashes(scan.hashfull, scan.hash16k);
  if (scan.count == 0) {
    scan.match = MatchNone;
  } else {
    const DescriptionPacket* description = scan.record->GetDescriptionPacket();
    const bool complete = scan.match == MatchFull && scan.count == scan.record->GetVerificationPacket()->BlockCount() &&
                          filesize == description->FileSize() && scan.hashfullknown &&
                          scan.hashfull == description->HashFull() && scan.hash16k == description->Hash16k();
    if (!complete) scan.match = MatchPartial;
  }
  ReportDataFileScan(name, owner, scan, base, outputmutex);
  return scan;
}

bool Riv2Evederer::WalkDataFile(FileCheckSummer& scanner, DataFileScan& scan, BlocksFoundInFile& found,
                                ScanProgress& progress, std::mutex& outputmutex) {
  const uint64_t filesize = scanner.FileSize();
  DataSkip skip(dataskipping, skipleaway, blocksize);
  VerificationHashNode* suggested = nullptr;
  uint64_t nodatastart = 0;

  // The whole-file MD5 only says whether the file is whole: once it is not,
  // the scan need not wait for that one long chain.
  bool droppable = !WholeFileHashNeeded(filesize);
  while (scanner.Offset() < filesize) {
    const uint64_t offset = scanner.Offset();
    CountScanProgress(progress, offset, filesize, outputmutex);
    if (droppable && scan.match != MatchFull) {
      scanner.DropFileHash();
      droppable = false;
    }

    VerificationHashNode* entry = blocktable.FindAndPlaceBlock(suggested, scan.record, scanner, found);
    if (entry) {
      if (Shows(noise, NoiseLevel::Verbose) && nodatastart < offset) progress.nodata.emplace_back(nodatastart, offset);
      if (scan.count > 0) {
        if (entry != suggested) scan.match = MatchPartial;
        if (entry->sourcefile != scan.record) scan.several = true;
      } else {
        scan.record = entry->sourcefile;
        if (!entry->firstblock || offset != 0) scan.match = MatchPartial;
      }
      ++scan.count;
      suggested = entry->next;
      if (!scanner.Jump(entry->length)) return false;
      skip.Found();
      nodatastart = std::min(scanner.Offset(), filesize);
    } else {
      scan.match = MatchPartial;
      suggested = nullptr;
      if (!StepPastNoMatch(scanner, skip, progress, scan.skipped)) return false;
    }
  }

  FinishScanProgress(progress, filesize);
  if (Shows(noise, NoiseLevel::Verbose) && nodatastart < filesize) progress.nodata.emplace_back(nodatastart, filesize);
  return true;
}

bool Riv2Evederer::WholeFileHashNeeded(uint64_t filesize) const {
  return std::any_of(nochecksumfiles.begin(), nochecksumfiles.end(), [&](const Riv2EvedererSourceFile* file) {
    return file->GetDescriptionPacket()->FileSize() == filesize;
  });
}

bool Riv2Evederer::StepPastNoMatch(FileCheckSummer& scanner, DataSkip& skip, const ScanProgress& progress,
                                   uint64_t& skipped) {
  const uint64_t filesize = scanner.FileSize();
  if (!scanner.Jump(1)) return false;
  if (skip.distance != 0) {
    ++skip.unmatched;
    if (skip.unmatched >= skip.window && scanner.Offset() < filesize) {
      const uint64_t before = scanner.Offset();
      if (!scanner.Jump(skip.distance)) return false;
      skipped += std::min(scanner.Offset(), filesize) - before;
      skip.unmatched = 0;
    }
  }

  // Positions whose CRC-32 no block has cannot match: slide over them
  // without a lookup each, stopping where the walk would act differently (a
  // data skip, a progress line, the last block's region).
  uint64_t limit = UINT64_MAX;
  if (skip.distance != 0) limit = skip.window > skip.unmatched + 1 ? skip.window - skip.unmatched - 1 : 0;
  if (Shows(noise, NoiseLevel::Normal)) {
    const uint64_t sincelast = progress.pending + (scanner.Offset() - progress.lastpos);
    const bool lastregion = filesize - std::min(scanner.Offset(), filesize) <= blocksize;
    limit = std::min(limit, lastregion || sincelast >= blocksize ? 0 : blocksize - sincelast);
  }
  uint64_t moved = 0;
  if (limit > 0 && scanner.Offset() < filesize &&
      !scanner.SlidePastNonCandidates(blocktable.CandidateFilter(), limit, moved)) {
    return false;
  }
  if (skip.distance != 0) skip.unmatched += moved;
  return true;
}

void Riv2Evederer::CountScanProgress(ScanProgress& progress, uint64_t offset, uint64_t filesize,
                                     std::mutex& outputmutex) {
  if (!Shows(noise, NoiseLevel::Normal)) return;
  progress.pending += offset - progress.lastpos;
  progress.lastpos = offset;
  if (progress.pending < blocksize && filesize - offset >= blocksize) return;
  // Counting under the output lock keeps the printed values in order when
  // several files are scanned at once.
  const uint64_t total = scanningextra ? extrabytestoscan : sourcebytestoscan;
  std::lock_guard<std::mutex> lock(outputmutex);
  const uint64_t old = scannedbytes.fetch_add(progress.pending);
  if (WriteProgressLine(outstream, "Scanning: ", old, static_cast<unsigned __int128>(old) + progress.pending, total)) {
    progress.linepending = true;
  }
  progress.pending = 0;
}

void Riv2Evederer::FinishScanProgress(const ScanProgress& progress, uint64_t filesize) {
  // The last step's bytes; those pending from earlier steps are not added.
  if (Shows(noise, NoiseLevel::Normal)) scannedbytes.fetch_add(filesize - std::min(progress.lastpos, filesize));
}

void Riv2Evederer::WriteNoDataLine(ScanProgress& progress, uint64_t from, uint64_t to, std::mutex& outputmutex) {
  std::lock_guard<std::mutex> lock(outputmutex);
  if (progress.linepending) {
    outstream << std::endl;
    progress.linepending = false;
  }
  outstream << "No data found between offset " << from << " and " << to << std::endl;
}

void Riv2Evederer::WriteNoDataLines(ScanProgress& progress, const BlocksFoundInFile& found,
                                    const std::unordered_set<const VerificationHashNode*>& walked,
                                    std::mutex& outputmutex) {
  std::vector<std::pair<uint64_t, uint64_t>> credited;
  for (const VerificationHashNode* node : found.blocks) {
    if (walked.count(node) == 0) credited.emplace_back(node->offset, node->offset + node->length);
  }
  std::sort(credited.begin(), credited.end());
  // Both lists run in file order: one pass over each.
  size_t next = 0;
  for (const auto& range : progress.nodata) {
    uint64_t from = range.first;
    while (next < credited.size() && credited[next].second <= from) ++next;
    for (size_t i = next; i < credited.size() && credited[i].first < range.second; ++i) {
      if (credited[i].first > from) WriteNoDataLine(progress, from, credited[i].first, outputmutex);
      from = std::max(from, credited[i].second);
    }
    if (from < range.second) WriteNoDataLine(progress, from, range.second, outputmutex);
  }
}

std::string Riv2Evederer::OpeningName(const std::string& name) {
  return name.size() < 57 ? name : name.substr(0, 28) + "..." + name.substr(name.size() - 28);
}

void Riv2Evederer::WriteOpeningLine(const std::string& name, std::mutex& outputmutex) {
  if (!Shows(noise, NoiseLevel::Normal)) return;
  std::lock_guard<std::mutex> lock(outputmutex);
  outstream << "Opening: \"" << OpeningName(name) << "\"" << std::endl;
}

void Riv2Evederer::ReportDataFileScan(const std::string& name, const Riv2EvedererSourceFile* owner,
                                      const DataFileScan& scan, const std::string& base, std::mutex& outputmutex) {
  if (Shows(noise, NoiseLevel::Debug)) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << std::string(OpeningName(name).size() + 19, ' ') << "\r[DEBUG] matchcount: " << scan.count << std::endl
              << "[DEBUG] ----------------------" << std::endl;
  }
  if (!Shows(noise, NoiseLevel::Quiet)) return;

  {
    std::lock_guard<std::mutex> lock(outputmutex);
    if (scan.count == 0) {
      outstream << "File: \"" << name << "\" - no data found." << std::endl;
    } else if (scan.match != MatchFull) {
      WriteDamagedLine(name, owner, scan, base);
    } else if (scan.record == owner) {
      outstream << "Target: \"" << name << "\" - found." << std::endl;
    } else {
      outstream << (owner ? "Target: \"" : "File: \"") << name << "\" - is a match for \""
                << RelativeDisplayName(scan.record->TargetFileName(), base) << "\"." << std::endl;
    }
  }
  // Advice only where blocks may be missing.
  if (scan.match != MatchFull && scan.skipped > 0) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << scan.skipped << " bytes of data were skipped whilst scanning." << std::endl
              << "If there are not enough blocks found to repair: try again "
              << "with the -N option." << std::endl;
  }
}

void Riv2Evederer::WriteDamagedLine(const std::string& name, const Riv2EvedererSourceFile* owner,
                                    const DataFileScan& scan, const std::string& base) {
  const uint32_t blocks = scan.record->GetVerificationPacket()->BlockCount();
  const std::string found = RelativeDisplayName(scan.record->TargetFileName(), base);
  if (scan.several && owner) {
    outstream << "Target: \"" << name << "\" - damaged, found " << scan.count
              << " data blocks from several target files." << std::endl;
  } else if (scan.several) {
    outstream << "File: \"" << name << "\" - found " << scan.count << " data blocks from several target files."
              << std::endl;
  } else if (scan.record == owner) {
    outstream << "Target: \"" << name << "\" - damaged. Found " << scan.count << " of " << blocks << " data blocks."
              << std::endl;
  } else if (owner) {
    outstream << "Target: \"" << name << "\" - damaged. Found " << scan.count << " of " << blocks
              << " data blocks from \"" << found << "\"." << std::endl;
  } else {
    outstream << "File: \"" << name << "\" - found " << scan.count << " of " << blocks << " data blocks from \""
              << found << "\"." << std::endl;
  }
}
