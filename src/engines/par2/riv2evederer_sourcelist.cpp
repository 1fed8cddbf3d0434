// Riv2Evederer: the loaded packets checked against the main packet and turned
// into the file list, the block lists, the block lookup table and the
// rolling-window table.
#include <new>
#include <ostream>
#include <set>

#include "common/block_size_limit.h"
#include "engines/par2/riv2evederer.h"
#include "hasher/crc32.h"

namespace {

// The coefficients of the code give at most this many input blocks a set.
constexpr uint64_t kMaxSetBlocks = 32768;

}  // namespace

bool Riv2Evederer::CheckPacketConsistency(const std::vector<std::string>& extrafiles) {
  if (!mainpacket) {
    errstream << "Main packet not found." << std::endl;
    return false;
  }
  blocksize = mainpacket->BlockSize();

  for (auto slice = recoveryslices.begin(); slice != recoveryslices.end();) {
    const uint64_t length = slice->second->PacketLength();
    if (length < RecoveryPacket::kHeadSize || length - RecoveryPacket::kHeadSize != blocksize) {
      errstream << "Incorrect sized recovery block for exponent " << slice->second->Exponent() << " discarded"
                << std::endl;
      slice = recoveryslices.erase(slice);
    } else {
      ++slice;
    }
  }

  if (!BlockSizeAtHand(extrafiles)) {
    // An unusable main packet, as one that fails its own checks.
    errstream << "The main packet gives a block size of " << blocksize
              << " bytes, but no recovery block and no file of the set at hand is that large; the packet is ignored."
              << std::endl;
    errstream << "Main packet not found." << std::endl;
    return false;
  }

  for (auto entry = filesbyid.begin(); entry != filesbyid.end();) {
    Riv2EvedererSourceFile* sourcefile = entry->second.get();
    const DescriptionPacket* description = sourcefile->GetDescriptionPacket();
    if (!description) {
      entry = filesbyid.erase(entry);
      continue;
    }
    if (!sourcefile->SetBlockCount(blocksize)) {
      // A length of more than 2^32 blocks: no set can hold such a file.
      errstream << "Incorrect file length in the description of \"" << description->NameString() << "\" discarded"
                << std::endl;
      entry = filesbyid.erase(entry);
      continue;
    }
    const VerificationPacket* verification = sourcefile->GetVerificationPacket();
    if (verification && verification->BlockCount() != sourcefile->BlockCount()) {
      errstream << "Incorrectly sized verification packet for \"" << description->NameString() << "\" discarded"
                << std::endl;
      entry = filesbyid.erase(entry);
      continue;
    }
    ++entry;
  }

  if (!CheckBlockCounts()) return false;

  if (Shows(noise, NoiseLevel::Normal)) {
    const uint32_t total = mainpacket->TotalFileCount();
    const uint32_t recoverable = mainpacket->RecoverableFileCount();
    outstream << "There are " << recoverable << " recoverable files and " << total - recoverable << " other files."
              << std::endl;
    outstream << "The block size used was " << blocksize << " bytes." << std::endl;
  }
  return true;
}

bool Riv2Evederer::BlockSizeAtHand(const std::vector<std::string>& extrafiles) const {
  // A window that may hold a file's short last block is hashed with the
  // zeros that pad it to the block size: with a small file and a vast block
  // size, a few bytes of packets would cost hours of hashing zeros. A block
  // larger than any -s value comes from -b, which takes it from a file at
  // least that large (but for the rounding up to a multiple of 4): such a
  // block size is taken only when that much is at hand, and the hashing is
  // then no more than reading it.
  if (blocksize <= kLargestBlockSizeOption) return true;
  // Each recovery block kept lies whole within its file.
  if (!recoveryslices.empty()) return true;
  auto aslarge = [this](uint64_t size) { return size >= blocksize - 3; };
  std::ostream discarded(nullptr);  // the names are made again, with their notes, for the file list
  for (const auto& entry : filesbyid) {
    const std::string name = entry.second->LocalTargetName(discarded, discarded, NoiseLevel::Silent, basepath);
    if (!name.empty() && aslarge(DiskFile::GetFileSize(name))) return true;
  }
  for (const std::string& name : extrafiles) {
    if (aslarge(DiskFile::GetFileSize(name))) return true;
  }
  return false;
}

bool Riv2Evederer::CheckBlockCounts() {
  // Block lists, lookup table and repair are sized by these counts, which
  // come from the descriptions alone: a few bytes may claim any length.
  uint64_t total = 0;
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  for (uint32_t i = 0; i < recoverable; ++i) {
    MD5Hash fileid;
    if (!mainpacket->FileId(i, fileid)) break;
    auto found = filesbyid.find(fileid);
    if (found == filesbyid.end()) continue;
    const Riv2EvedererSourceFile* sourcefile = found->second.get();
    if (sourcefile->BlockCount() > kMaxSetBlocks) {
      errstream << "The description of \"" << sourcefile->GetDescriptionPacket()->NameString() << "\" claims "
                << sourcefile->BlockCount() << " data blocks; a recovery set has at most " << kMaxSetBlocks << "."
                << std::endl;
      return false;
    }
    total += sourcefile->BlockCount();
  }
  if (total > kMaxSetBlocks) {
    errstream << "The recoverable files claim " << total << " data blocks; a recovery set has at most " << kMaxSetBlocks
              << "." << std::endl;
    return false;
  }
  return true;
}

bool Riv2Evederer::CreateSourceFileList() {
  const uint32_t total = mainpacket->TotalFileCount();
  filelist.reserve(total);
  for (uint32_t i = 0; i < total; ++i) {
    MD5Hash fileid;
    Riv2EvedererSourceFile* sourcefile = nullptr;
    if (mainpacket->FileId(i, fileid)) {
      auto found = filesbyid.find(fileid);
      if (found != filesbyid.end()) sourcefile = found->second.get();
    }
    // A record without a usable local name is a file without details.
    if (sourcefile && !sourcefile->TargetFileName().empty()) {
      // Listed twice: the name is known already.
    } else if (sourcefile && !sourcefile->ComputeTargetFileName(outstream, errstream, noise, basepath)) {
      sourcefile = nullptr;
    }
    if (sourcefile) sourcefile->SetDiskFileSize();
    filelist.push_back(sourcefile);
  }
  return true;
}

bool Riv2Evederer::AllocateSourceBlocks() {
  datablockcount = 0;
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  if (recoverable == 0 || filelist.empty()) return true;

  const size_t count = std::min<size_t>(recoverable, filelist.size());
  uint64_t blocks = 0;
  for (size_t i = 0; i < count; ++i) {
    if (filelist[i]) blocks += filelist[i]->BlockCount();
  }
  if (blocks == 0) return true;

  if (blocks > UINT32_MAX) {
    errstream << "Out of memory: the set has " << blocks << " data blocks." << std::endl;
    return false;
  }
  try {
    sourceblocks.resize(blocks);
    targetblocks.resize(blocks);
  } catch (const std::bad_alloc&) {
    sourceblocks = std::vector<DataBlock>();
    targetblocks = std::vector<DataBlock>();
    errstream << "Out of memory: the set has " << blocks << " data blocks." << std::endl;
    return false;
  }
  datablockcount = static_cast<uint32_t>(blocks);

  uint64_t totalsize = 0;
  uint32_t fileindex = 0;
  uint64_t position = 0;
  std::set<const Riv2EvedererSourceFile*> placed;
  for (size_t i = 0; i < count; ++i) {
    Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile) continue;
    totalsize += sourcefile->GetDescriptionPacket()->FileSize();
    // A file listed twice keeps the blocks of its first entry; its second
    // entry's blocks stay unassigned (and the duplicate target name stops
    // the verification).
    if (placed.insert(sourcefile).second) {
      sourcefile->SetBlocks(fileindex, sourcefile->BlockCount(), sourceblocks, targetblocks, position, blocksize);
    }
    ++fileindex;
    position += sourcefile->BlockCount();
  }
  blocklistsready = true;

  if (Shows(noise, NoiseLevel::Normal)) {
    outstream << "There are a total of " << datablockcount << " data blocks." << std::endl;
    outstream << "The total size of the data files is " << totalsize << " bytes." << std::endl;
  }
  return true;
}

bool Riv2Evederer::PrepareVerificationHashTable() {
  if (Shows(noise, NoiseLevel::Debug)) outstream << "[DEBUG] Prepare verification hashtable" << std::endl;
  blocktable.SetLimit(datablockcount);
  hasverificationdata = false;

  std::set<const Riv2EvedererSourceFile*> seen;
  for (Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile || !seen.insert(sourcefile).second) continue;
    if (sourcefile->GetVerificationPacket() && blocktable.Load(sourcefile, blocksize)) {
      hasverificationdata = true;
    } else {
      nochecksumfiles.push_back(sourcefile);
    }
  }
  return true;
}

bool Riv2Evederer::ComputeWindowTable() {
  if (Shows(noise, NoiseLevel::Debug)) outstream << "[DEBUG] compute window table" << std::endl;
  if (hasverificationdata) GenerateWindowTable(blocksize, windowtable);
  return true;
}
