// Riv2Evederer: the quick check of a rebuilt file. The repair wrote every
// block of the file at its own offset, so instead of sliding a window over
// it, each block is read back from disk and hashed at that offset on helper
// threads while one stream takes the whole-file hashes. When every block and
// both file hashes agree, the scan would find exactly these blocks in exactly
// this order: its outcome and its lines are then given without it. On any
// difference the full scan runs and reports what it finds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "common/block_count.h"
#include "common/thread_start.h"
#include "engines/riv2evederer.h"
#include "engines/written_blocks.h"
#include "format/blockreadahead.h"
#include "format/filehashes.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace {

// The rings of block buffers of all files checked at once stay below this;
// blocks too large for a ring of two are left to the full scan.
constexpr uint64_t kRingMemory = uint64_t(256) << 20;
constexpr unsigned kMostHelpers = 8;

std::function<void(const std::string&, uint64_t, uint64_t)>& RebuiltHook() {
  static std::function<void(const std::string&, uint64_t, uint64_t)> hook;
  return hook;
}

bool& FullScanForced() {
  static bool forced = false;
  return forced;
}

}  // namespace

void Riv2Evederer::SetRebuiltFileHook(std::function<void(const std::string&, uint64_t, uint64_t)> hook) {
  RebuiltHook() = std::move(hook);
}

void Riv2Evederer::ForceFullScanOfRebuiltFiles(bool force) {
  FullScanForced() = force;
}

void Riv2Evederer::RunRebuiltFileHook(const std::string& filename, uint64_t offset, uint64_t length) {
  if (RebuiltHook()) RebuiltHook()(filename, offset, length);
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

void Riv2Evederer::SizeQuickCheck(RebuiltCheckSetup& setup, size_t files) const {
  // The files verified at once share the hardware threads; each keeps one
  // for its whole-file stream.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned parallel = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(files, filethreads)));
  const unsigned share = std::max(1u, hardware / parallel);
  setup.helpers = std::min(share > 1 ? share - 1 : 1u, kMostHelpers);
  // Two slots a helper let the readers run ahead of the stream.
  const uint64_t slots = blocksize == 0 ? 0 : kRingMemory / parallel / blocksize;
  setup.slots = static_cast<uint32_t>(std::min<uint64_t>(slots, 2 * setup.helpers));
  setup.helpers = setup.slots < 2 ? 0 : std::min(setup.helpers, setup.slots);  // else the full scan
}

Riv2Evederer::RebuiltCheckSetup Riv2Evederer::PrepareRebuiltCheck() const {
  RebuiltCheckSetup setup;
  setup.repeated = RepeatedBlockKeys();
  SizeQuickCheck(setup, createdtargets.size());
  return setup;
}

std::vector<Riv2Evederer::BlockKey> Riv2Evederer::QuickCheckKeys(const DiskFile* target,
                                                                 const Riv2EvedererSourceFile* sourcefile,
                                                                 const RebuiltCheckSetup& setup) const {
  // Only where the scan's walk through the file is certain: blocks of this
  // file alone, each unlike every other block of the set (identical blocks
  // follow their own placement rules), and no file matched by whole-file
  // hash only.
  const VerificationPacket* packet = sourcefile->GetVerificationPacket();
  const uint64_t filesize = target ? target->FileSize() : 0;
  const uint32_t blocks = sourcefile->BlockCount();
  if (FullScanForced() || setup.helpers == 0 || !hasverificationdata || !blocklistsready || !nochecksumfiles.empty() ||
      !packet || !sourcefile->HasBlocks() || filesize == 0 ||
      filesize != sourcefile->GetDescriptionPacket()->FileSize() || packet->BlockCount() != blocks ||
      BlocksOf(filesize, blocksize) != blocks) {
    return {};
  }
  std::vector<BlockKey> expected(blocks);
  for (uint32_t k = 0; k < blocks; ++k) {
    if (!packet->GetBlockHashAndCRC(k, expected[k].second, expected[k].first)) return {};
    if (setup.repeated.count(expected[k]) != 0) return {};
  }
  return expected;
}

Riv2Evederer::QuickCheck Riv2Evederer::CheckRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile,
                                                        const RebuiltCheckSetup& setup, WrittenBlocks* written) {
  const std::vector<BlockKey> expected = QuickCheckKeys(target, sourcefile, setup);
  if (expected.empty()) return QuickCheck::NotDecided;
  const uint64_t filesize = target->FileSize();
  const uint32_t blocks = static_cast<uint32_t>(expected.size());

  // Helpers read the blocks in order and hash each; the whole-file hashes
  // are taken from the same reads in order, so every byte is read from disk
  // once. While the repair still writes, a block is read once it is written.
  DiskFile reader(outstream, errstream);
  if (!reader.Open(target->FileName(), filesize)) return QuickCheck::ReadFailed;
  BlockReadAhead readahead;
  BlockReadAhead::Settings settings;
  settings.hashShortChunks = true;
  if (written) {
    const uint64_t firstblock = sourcefile->FirstBlock();
    settings.permit = [this, written, firstblock](uint64_t start, uint64_t) {
      return written->WaitFor(firstblock + start / blocksize);
    };
  }
  const unsigned helpers = static_cast<unsigned>(std::min<uint64_t>(setup.helpers, blocks));
  const unsigned slots = static_cast<unsigned>(std::min<uint64_t>(setup.slots, blocks));
  if (!readahead.Begin(&reader, filesize, blocksize, slots, helpers, StartPlainThread, settings)) {
    return QuickCheck::NotDecided;
  }

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[blocksize]);
  FileHashes whole(filesize);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint64_t offset = uint64_t(k) * blocksize;
    const size_t length = static_cast<size_t>(std::min(blocksize, filesize - offset));
    BlockKey found;
    if (!readahead.TakeChunk(offset, buffer.get(), length, found.first, found.second)) {
      // The writes stopped (nothing is decided here), or a read failed: read
      // again here, which reports a failure.
      if (readahead.PermitRefused()) return QuickCheck::NotDecided;
      readahead.Stop();
      return reader.Read(offset, buffer.get(), length) ? QuickCheck::NotDecided : QuickCheck::ReadFailed;
    }
    if (found != expected[k]) return QuickCheck::NotDecided;
    whole.Add(buffer.get(), length);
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
