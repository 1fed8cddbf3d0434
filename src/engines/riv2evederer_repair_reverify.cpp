// Riv2Evederer: the quick check of a rebuilt file. The repair wrote every
// block of the file at its own offset, so instead of sliding a window over
// it, each block is read back from disk and hashed at that offset on helper
// threads while one stream takes the whole-file hashes. When every block and
// both file hashes agree, the scan would find exactly these blocks in exactly
// this order: its outcome and its lines are then given without it. On any
// difference the full scan runs and reports what it finds.
#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/progress.h"
#include "engines/riv2evederer.h"
#include "hasher/hasher.h"

namespace {

// Helper buffers of one block each stay below this together; a larger block
// is left to the full scan.
constexpr uint64_t kHelperMemory = uint64_t(256) << 20;
constexpr unsigned kMostHelpers = 8;

std::function<void(const std::string&)>& RebuiltHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool& FullScanForced() {
  static bool forced = false;
  return forced;
}

}  // namespace

void Riv2Evederer::SetRebuiltFileHook(std::function<void(const std::string&)> hook) {
  RebuiltHook() = std::move(hook);
}

void Riv2Evederer::ForceFullScanOfRebuiltFiles(bool force) {
  FullScanForced() = force;
}

void Riv2Evederer::RunRebuiltFileHook(const std::string& filename) {
  if (RebuiltHook()) RebuiltHook()(filename);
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

unsigned Riv2Evederer::QuickCheckHelpers(size_t files) const {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned parallel = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(files, filethreads)));
  unsigned helpers = std::max(1u, hardware / parallel);
  helpers = std::min(helpers > 1 ? helpers - 1 : 1u, kMostHelpers);
  if (blocksize == 0) return 0;
  return static_cast<unsigned>(std::min<uint64_t>(helpers, kHelperMemory / blocksize));
}

Riv2Evederer::QuickCheck Riv2Evederer::CheckRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile,
                                                        const std::string& base, const RebuiltCheckSetup& setup,
                                                        std::mutex& outputmutex) {
  // Only where the scan's walk through the file is certain: blocks of this
  // file alone, each unlike every other block of the set (identical blocks
  // follow their own placement rules), and no file matched by whole-file
  // hash only.
  const VerificationPacket* packet = sourcefile->GetVerificationPacket();
  const uint64_t filesize = target->FileSize();
  const uint32_t blocks = sourcefile->BlockCount();
  if (FullScanForced() || setup.helpers == 0 || !hasverificationdata || !blocklistsready || !nochecksumfiles.empty() ||
      !packet || !sourcefile->HasBlocks() || filesize == 0 ||
      filesize != sourcefile->GetDescriptionPacket()->FileSize() || packet->BlockCount() != blocks ||
      (filesize + blocksize - 1) / blocksize != blocks) {
    return QuickCheck::NotDecided;
  }
  std::vector<BlockKey> expected(blocks);
  for (uint32_t k = 0; k < blocks; ++k) {
    if (!packet->GetBlockHashAndCRC(k, expected[k].second, expected[k].first)) return QuickCheck::NotDecided;
    if (setup.repeated.count(expected[k]) != 0) return QuickCheck::NotDecided;
  }

  const unsigned helpers = static_cast<unsigned>(std::min<uint64_t>(setup.helpers, blocks));
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  for (unsigned h = 0; h < helpers; ++h) buffers.emplace_back(new uint8_t[blocksize]);

  std::atomic<uint32_t> nextblock{0};
  std::atomic<bool> differs{false};
  std::atomic<bool> readfailed{false};
  auto checkBlocks = [&](uint8_t* buffer) {
    DiskFile reader(outstream, errstream);
    if (!reader.Open(target->FileName(), filesize)) {
      readfailed = true;
      return;
    }
    for (;;) {
      const uint32_t k = nextblock++;
      if (k >= blocks || differs || readfailed) break;
      const uint64_t offset = uint64_t(k) * blocksize;
      const uint64_t length = std::min(blocksize, filesize - offset);
      if (!reader.Read(offset, buffer, length)) {
        readfailed = true;
        break;
      }
      BlockKey found;
      found.first = MD5CRC_Calc(buffer, length, blocksize - length, found.second.hash);
      if (found != expected[k]) differs = true;
    }
    reader.Close();
  };

  std::vector<std::thread> threads;
  for (unsigned h = 1; h < helpers; ++h) {
    try {
      threads.emplace_back(checkBlocks, buffers[h].get());
    } catch (const std::system_error&) {
      break;  // the threads started, and this one, do the work
    }
  }
  MD5Hash hashfull;
  MD5Hash hash16k;
  // The helpers never throw; they are joined before anything leaves here.
  bool streamed = false;
  try {
    streamed = HashWholeFile(target, hashfull, hash16k);
  } catch (...) {
    differs = true;
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  checkBlocks(buffers[0].get());
  for (std::thread& thread : threads) thread.join();

  if (!streamed || readfailed) return QuickCheck::ReadFailed;
  const DescriptionPacket* description = sourcefile->GetDescriptionPacket();
  if (differs || hashfull != description->HashFull() || hash16k != description->Hash16k()) {
    return QuickCheck::NotDecided;
  }

  // The scan would have placed every block at its own offset and taken the
  // file as its record's complete copy.
  for (uint32_t k = 0; k < blocks; ++k) sourcefile->SourceBlock(k)->SetLocation(target, uint64_t(k) * blocksize);
  RecordCompleteFile(sourcefile, target);
  ReportCompleteRebuiltFile(target, blocks, base, outputmutex);
  return QuickCheck::Complete;
}

void Riv2Evederer::ReportCompleteRebuiltFile(DiskFile* target, uint32_t blocks, const std::string& base,
                                             std::mutex& outputmutex) {
  const std::string name = RelativeDisplayName(target->FileName(), base);
  const std::string display = name.size() < 57 ? name : name.substr(0, 28) + "..." + name.substr(name.size() - 28);
  const uint64_t filesize = target->FileSize();

  std::lock_guard<std::mutex> lock(outputmutex);
  if (Shows(NoiseLevel::Normal)) {
    outstream << "Opening: \"" << display << "\"" << std::endl;
    // The scan's progress as it steps from block to block: counted a block
    // behind, and near the end at every step.
    const uint64_t total = sourcebytestoscan;
    uint64_t pending = 0;
    uint64_t lastpos = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
      const uint64_t offset = uint64_t(k) * blocksize;
      pending += offset - lastpos;
      lastpos = offset;
      if (pending >= blocksize || filesize - offset < blocksize) {
        const uint64_t old = scannedbytes.fetch_add(pending);
        const uint64_t before = PerMille(old, total);
        const uint64_t after = PerMille(old + pending, total);
        if (total != 0 && before != after)
          outstream << "Scanning: " << after / 10 << '.' << after % 10 << "%\r" << std::flush;
        pending = 0;
      }
    }
    scannedbytes.fetch_add(filesize - lastpos);
  }
  if (Shows(NoiseLevel::Debug)) {
    outstream << std::string(display.size() + 19, ' ') << "\r[DEBUG] matchcount: " << blocks << std::endl
              << "[DEBUG] ----------------------" << std::endl;
  }
  if (Shows(NoiseLevel::Quiet)) outstream << "Target: \"" << name << "\" - found." << std::endl;
}
