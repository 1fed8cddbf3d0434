// Riv2Evederer: the quick check of a rebuilt file. The repair wrote every
// block of the file at its own offset, and hashed each block from the bytes
// it wrote; the whole-file hashes are taken from the file's bytes in order,
// behind the last pass's writes, from a write that hands its bytes over
// where it can and else read from the file. When every block and both file
// hashes agree, the scan would find exactly these blocks in exactly this
// order: its outcome and its lines are then given without it. On any
// difference the full scan runs and reports what it finds.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/block_count.h"
#include "engines/par2/riv2evederer.h"
#include "engines/par2/written_blocks.h"
#include "format/filehashes.h"
#include "hasher/md5.h"

namespace {

// The piece the bytes not handed over are read back in.
constexpr uint64_t kReadPiece = uint64_t(1) << 20;

std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)>& RebuiltHook() {
  static std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)> hook;
  return hook;
}

bool& FullScanForced() {
  static bool forced = false;
  return forced;
}

}  // namespace

void Riv2Evederer::SetRebuiltFileHook(std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)> hook) {
  RebuiltHook() = std::move(hook);
}

void Riv2Evederer::ForceFullScanOfRebuiltFiles(bool force) {
  FullScanForced() = force;
}

const std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)>& Riv2Evederer::RebuiltFileBytesHook() {
  return RebuiltHook();
}

std::set<Riv2Evederer::BlockKey> Riv2Evederer::RepeatedBlockKeys() const {
  std::set<BlockKey> seen;
  std::set<BlockKey> repeated;
  for (const auto& entry : filesbyid) {
    const VerificationPacket* packet = entry.second->GetVerificationPacket();
    if (!packet) continue;
    for (uint32_t k = 0; k < packet->BlockCount(); ++k) {
      BlockKey key;
      if (!packet->GetBlockHashAndCRC(k, key.second, key.first)) break;
      if (!seen.insert(key).second) repeated.insert(key);
    }
  }
  return repeated;
}

std::vector<Riv2Evederer::BlockKey> Riv2Evederer::QuickCheckKeys(const DiskFile* target,
                                                                 const Riv2EvedererSourceFile* sourcefile,
                                                                 const std::set<BlockKey>& repeated) const {
  // Only where the scan's walk through the file is certain: blocks of this
  // file alone, each unlike every other block of the set (identical blocks
  // follow their own placement rules), and no file matched by whole-file
  // hash only.
  const VerificationPacket* packet = sourcefile->GetVerificationPacket();
  const uint64_t filesize = target ? target->FileSize() : 0;
  const uint32_t blocks = sourcefile->BlockCount();
  if (FullScanForced() || !hasverificationdata || !blocklistsready || !nochecksumfiles.empty() || !packet ||
      !sourcefile->HasBlocks() || filesize == 0 || filesize != sourcefile->GetDescriptionPacket()->FileSize() ||
      packet->BlockCount() != blocks || BlocksOf(filesize, blocksize) != blocks) {
    return {};
  }
  std::vector<BlockKey> expected(blocks);
  for (uint32_t k = 0; k < blocks; ++k) {
    if (!packet->GetBlockHashAndCRC(k, expected[k].second, expected[k].first)) return {};
    if (repeated.count(expected[k]) != 0) return {};
  }
  return expected;
}

void Riv2Evederer::PrepareRebuiltChecks() {
  checkablefiles.clear();
  rebuiltchecks.clear();
  writtenhashes.Reset(targetblocks.size(), blocksize);
  const std::set<BlockKey> repeated = RepeatedBlockKeys();
  for (Riv2EvedererSourceFile* sourcefile : createdtargets) {
    std::vector<BlockKey> expected = QuickCheckKeys(sourcefile->GetTargetFile(), sourcefile, repeated);
    if (expected.empty()) continue;
    for (uint32_t k = 0; k < expected.size(); ++k) {
      const DataBlock* block = sourcefile->TargetBlock(k);
      writtenhashes.Follow(TargetBlockNumber(block), block->GetLength());
    }
    checkablefiles[sourcefile] = std::move(expected);
  }
}

bool Riv2Evederer::WrittenBlocksMatch(const Riv2EvedererSourceFile* sourcefile) const {
  const auto checkable = checkablefiles.find(sourcefile);
  if (checkable == checkablefiles.end()) return false;
  const std::vector<BlockKey>& expected = checkable->second;
  for (uint32_t k = 0; k < expected.size(); ++k) {
    BlockKey found;
    if (!writtenhashes.Key(TargetBlockNumber(sourcefile->TargetBlock(k)), found.first, found.second) ||
        found != expected[k]) {
      return false;
    }
  }
  return true;
}

std::thread Riv2Evederer::StartRebuiltFileFollower(WrittenBlocks& written,
                                                   std::map<const Riv2EvedererSourceFile*, QuickCheck>& checks) {
  std::vector<Riv2EvedererSourceFile*> files;
  for (const auto& entry : checkablefiles) files.push_back(const_cast<Riv2EvedererSourceFile*>(entry.first));
  if (files.empty()) return {};
  std::sort(files.begin(), files.end(), [](const Riv2EvedererSourceFile* a, const Riv2EvedererSourceFile* b) {
    return a->FirstBlock() < b->FirstBlock();
  });
  // Every entry is made here: the follower only fills them in.
  for (const Riv2EvedererSourceFile* sourcefile : files) checks[sourcefile] = QuickCheck::NotDecided;
  written.Follow();
  try {
    return std::thread([this, files, &written, &checks] {
      for (Riv2EvedererSourceFile* sourcefile : files) {
        try {
          checks[sourcefile] = CheckRebuiltFile(sourcefile->GetTargetFile(), sourcefile, &written);
        } catch (...) {
          // Out of memory: left to the check after the pass.
        }
      }
      written.Unfollow();
    });
  } catch (const std::system_error&) {
    // No thread: the files are checked after the pass.
    written.Unfollow();
    return {};
  }
}

Riv2Evederer::QuickCheck Riv2Evederer::CheckRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile,
                                                        WrittenBlocks* written) {
  if (checkablefiles.count(sourcefile) == 0 || !target) return QuickCheck::NotDecided;
  const uint64_t filesize = target->FileSize();
  const uint32_t blocks = sourcefile->BlockCount();
  DiskFile reader(outstream, errstream);
  if (!reader.Open(target->FileName(), filesize)) return QuickCheck::ReadFailed;

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min(blocksize, kReadPiece)]);
  FileHashes whole(filesize);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint64_t offset = uint64_t(k) * blocksize;
    const uint64_t length = std::min(blocksize, filesize - offset);
    if (written) {
      // The writes stopped before this block: nothing is decided here.
      const uint8_t* data = nullptr;
      uint64_t handed = 0;
      if (!written->Next(TargetBlockNumber(sourcefile->TargetBlock(k)), data, handed)) return QuickCheck::NotDecided;
      if (data) {
        const bool fits = handed == length;
        if (fits) whole.Add(data, length);
        written->Taken();
        if (!fits) return QuickCheck::NotDecided;
        continue;
      }
    }
    for (uint64_t done = 0; done < length;) {
      const size_t piece = static_cast<size_t>(std::min(kReadPiece, length - done));
      if (!reader.Read(offset + done, buffer.get(), piece)) return QuickCheck::ReadFailed;
      whole.Add(buffer.get(), piece);
      done += piece;
    }
  }
  MD5Hash hashfull;
  MD5Hash hash16k;
  whole.End(hashfull, hash16k);
  const DescriptionPacket* description = sourcefile->GetDescriptionPacket();
  if (hashfull != description->HashFull() || hash16k != description->Hash16k()) return QuickCheck::NotDecided;
  return QuickCheck::Complete;
}

void Riv2Evederer::AcceptRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile, const std::string& base,
                                     std::mutex& outputmutex) {
  // The scan would have placed every block at its own offset and taken the
  // file as its record's complete copy.
  const uint32_t blocks = sourcefile->BlockCount();
  for (uint32_t k = 0; k < blocks; ++k) sourcefile->SourceBlock(k)->SetLocation(target, uint64_t(k) * blocksize);
  RecordCompleteFile(sourcefile, target);
  ReportCompleteRebuiltFile(target, sourcefile, base, outputmutex);
}

void Riv2Evederer::ReportCompleteRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile,
                                             const std::string& base, std::mutex& outputmutex) {
  // What the scan of the file would say, as it steps from block to block.
  const std::string name = RelativeDisplayName(target->FileName(), base);
  const uint64_t filesize = target->FileSize();
  DataFileScan scan;
  scan.match = MatchFull;
  scan.record = sourcefile;
  scan.count = sourcefile->BlockCount();
  WriteOpeningLine(name, outputmutex);
  ScanProgress progress;
  for (uint32_t k = 0; k < scan.count; ++k) CountScanProgress(progress, uint64_t(k) * blocksize, filesize, outputmutex);
  FinishScanProgress(progress, filesize);
  ReportDataFileScan(name, sourcefile, scan, base, outputmutex);
}
