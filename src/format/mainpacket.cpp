/*
 * Builds a main packet from source files or bare file ids, or loads one from disk and checks its
 * counts and block size. Both Create overloads end in the same code, which fills in the body first
 * and then hashes it, since FinishPacket takes that hash. The counts and block size are kept as
 * fields, while file ids are read from the packet buffer on demand.
 */
#include "format/mainpacket.h"

#include <algorithm>

#include "format/par2creatorsourcefile.h"
#include "hasher/md5.h"

using namespace packet_layout;

namespace {

// 64 header bytes, 8 of block size and 4 of recoverable count come before the ids.
constexpr uint64_t kFileIdsOffset = 76;

MD5Hash HashOf(const uint8_t* data, uint64_t length) {
  MD5Single context;
  context.update(data, length);
  MD5Hash hash;
  context.end(&hash);
  return hash;
}

}  // namespace

bool MainPacket::Create(std::vector<std::unique_ptr<Par2CreatorSourceFile>>& sourcefiles, uint64_t newblocksize) {
  if (sourcefiles.size() >= 2) {
    std::sort(sourcefiles.begin(), sourcefiles.end(),
              [](const std::unique_ptr<Par2CreatorSourceFile>& a, const std::unique_ptr<Par2CreatorSourceFile>& b) {
                return Par2CreatorSourceFile::CompareLess(*a, *b);
              });
  }
  std::vector<MD5Hash> fileids;
  fileids.reserve(sourcefiles.size());
  for (const auto& sourcefile : sourcefiles) fileids.push_back(sourcefile->FileId());
  return Create(fileids, newblocksize);
}

bool MainPacket::Create(const std::vector<MD5Hash>& fileids, uint64_t newblocksize) {
  const uint32_t count = static_cast<uint32_t>(fileids.size());
  blocksize = newblocksize;
  totalfilecount = count;
  recoverablefilecount = count;

  const uint64_t length = kFileIdsOffset + 16 * uint64_t(count);
  AllocatePacket(length);
  uint8_t* packet = Data();
  WriteHeaderStart(packet, length, mainpacket_type);
  WriteU64(packet + kBodyOffset, blocksize);
  WriteU32(packet + kBodyOffset + 8, count);
  for (uint32_t i = 0; i < count; ++i) WriteHash(packet + kFileIdsOffset + 16 * uint64_t(i), fileids[i]);

  FinishPacket(HashOf(packet + kBodyOffset, length - kBodyOffset));
  return true;
}

bool MainPacket::Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header) {
  const uint64_t length = header.length;
  // The minimum is tested first because the unsigned subtraction would wrap below 76. A length of
  // 108 leaves 32 bytes, so two ids.
  if (length < kFileIdsOffset || (length - kFileIdsOffset) % 16 != 0 ||
      length > kFileIdsOffset + 16 * uint64_t(kMaxFiles)) {
    return false;
  }
  if (!LoadPacket(file, offset, header, 0)) return false;

  const uint8_t* packet = Data();
  // The body stores only the recoverable count; the total follows from the length, which bounds
  // the index in FileId.
  totalfilecount = static_cast<uint32_t>((length - kFileIdsOffset) / 16);
  recoverablefilecount = ReadU32(packet + kBodyOffset + 8);
  if (recoverablefilecount > totalfilecount) return false;
  blocksize = ReadU64(packet + kBodyOffset);
  return blocksize != 0 && blocksize % 4 == 0;
}

bool MainPacket::FileId(uint32_t index, MD5Hash& fileid) const {
  if (index >= totalfilecount) return false;
  fileid = ReadHash(Data() + kFileIdsOffset + 16 * uint64_t(index));
  return true;
}
