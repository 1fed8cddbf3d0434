/*
 * Ties one source file's packets to its block count, its local path and its range inside block
 * vectors shared with the caller. SetBlockCount needs the description packet in place, and
 * SetBlocks then accepts only the count it worked out. SourceBlock and TargetBlock turn a
 * file-relative number into an element of those vectors. SetDiskFileSize measures whatever path
 * ComputeTargetFileName stored last.
 */
#include "format/riv2evederersourcefile.h"

#include <algorithm>
#include <sstream>

#include "common/block_count.h"
#include "files/diskfile.h"

Riv2EvedererSourceFile::Riv2EvedererSourceFile(DescriptionPacket* description, VerificationPacket* verification)
    : descriptionpacket(description), verificationpacket(verification) {}

Riv2EvedererSourceFile::~Riv2EvedererSourceFile() = default;

void Riv2EvedererSourceFile::SetDescriptionPacket(DescriptionPacket* packet) {
  // Deletes any description held before, so pointers from GetDescriptionPacket go stale; the block
  // count stays as it was until SetBlockCount runs again.
  descriptionpacket.reset(packet);
}

void Riv2EvedererSourceFile::SetVerificationPacket(VerificationPacket* packet) {
  verificationpacket.reset(packet);
}

bool Riv2EvedererSourceFile::SetBlockCount(uint64_t blocksize) {
  blockcount = 0;
  if (!descriptionpacket) return true;
  if (blocksize == 0) return false;
  const uint64_t filelength = descriptionpacket->FileSize();
  const uint64_t blocks = BlocksOf(filelength, blocksize);
  // Tested in 64 bits before narrowing: 2^32 blocks would otherwise be cast to 0.
  if (blocks > UINT32_MAX) return false;
  blockcount = static_cast<uint32_t>(blocks);
  return true;
}

bool Riv2EvedererSourceFile::ComputeTargetFileName(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                                                   const std::string& basepath) {
  // A failed call also erases a name stored earlier.
  targetfilename = LocalTargetName(sout, serr, noiselevel, basepath);
  return !targetfilename.empty();
}

std::string Riv2EvedererSourceFile::LocalTargetName(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                                                    const std::string& basepath) const {
  if (!descriptionpacket) return std::string();
  const std::string storedname = descriptionpacket->FileName();
  std::string localname;
  if (storedname.find('\\') != std::string::npos) {
    // Sets made elsewhere may separate directories by backslashes, but on
    // this system a backslash is a character of the name: a file that holds
    // it so in the base is the file the set was made from.
    std::ostringstream notes;
    // Messages of this trial reading are held back in notes and reach serr only if it is chosen;
    // otherwise the second translation reports its own.
    const std::string literal = DescriptionPacket::TranslateFilenameFromPar2ToLocal(sout, notes, noiselevel, storedname,
                                                                                    BackslashReading::Character);
    if (!literal.empty() && DiskFile::FileExists(basepath + literal)) {
      serr << notes.str() << std::flush;
      localname = literal;
    }
  }
  if (localname.empty()) {
    localname = DescriptionPacket::TranslateFilenameFromPar2ToLocal(sout, serr, noiselevel, storedname);
  }
  if (localname.empty()) {
    // The base path alone would name the base directory itself.
    serr << "A file description has an empty file name; it is ignored." << std::endl;
    return std::string();
  }
  return basepath + localname;
}

bool Riv2EvedererSourceFile::SetBlocks(uint32_t newfileindex, uint32_t count, std::vector<DataBlock>& newsourceblocks,
                                       std::vector<DataBlock>& newtargetblocks, size_t newfirstblock,
                                       uint64_t blocksize) {
  if (!descriptionpacket || count != blockcount) return false;
  for (const std::vector<DataBlock>* blocks : {&newsourceblocks, &newtargetblocks}) {
    // The first test keeps the subtraction from wrapping, and no sum is formed that could
    // overflow: with 10 blocks, first 8 and count 3, 3 > 2 is refused.
    if (newfirstblock > blocks->size() || count > blocks->size() - newfirstblock) return false;
  }
  fileindex = newfileindex;
  // Set before the loop, because SourceBlock returns null until the vector is known.
  sourceblocks = &newsourceblocks;
  targetblocks = &newtargetblocks;
  firstblock = newfirstblock;

  const uint64_t filelength = descriptionpacket->FileSize();
  for (uint32_t i = 0; i < count; ++i) {
    DataBlock* block = SourceBlock(i);
    // i < count = ceil(filelength / blocksize), so the offset stays below the length.
    const uint64_t offset = uint64_t(i) * blocksize;
    // The last block takes what is left: 10 bytes in blocks of 4 give lengths 4, 4 and 2.
    block->SetLength(std::min(filelength - offset, blocksize));
    block->SetRequiredSize(filelength);
  }
  return true;
}

DataBlock* Riv2EvedererSourceFile::SourceBlock(uint32_t i) const {
  // The pointer holds only until the vector reallocates, so fetch it anew after growth.
  return sourceblocks != nullptr && i < blockcount ? &(*sourceblocks)[firstblock + i] : nullptr;
}

DataBlock* Riv2EvedererSourceFile::TargetBlock(uint32_t i) const {
  return targetblocks != nullptr && i < blockcount ? &(*targetblocks)[firstblock + i] : nullptr;
}

uint64_t Riv2EvedererSourceFile::SetDiskFileSize() {
  // A snapshot: call again after the file changes.
  diskfilesize = targetfilename.empty() ? 0 : DiskFile::GetFileSize(targetfilename);
  return diskfilesize;
}
