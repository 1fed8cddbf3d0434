/*
 * Reads a PAR 1.0 file in stages and hands back its header and raw file list. ReadPar1File decodes
 * the fixed header, checks magic and version, verifies the control hash over the file, then checks
 * the ranges the header claims, and only after that sizes a buffer from them. PAR1FILEENTRY::Parse
 * decodes a single entry from bytes such as those in that list.
 */
#include "engines/par1/par1fileformat.h"

#include <algorithm>

#include "files/diskfile.h"
#include "hasher/md5.h"

const unsigned char par1_magic[8] = {'P', 'A', 'R', 0, 0, 0, 0, 0};

// Decodes fields at fixed offsets and judges none of them; data must hold at least 96 bytes.
Par1VolumeHeader Par1VolumeHeader::Parse(const unsigned char* data) {
  Par1VolumeHeader header;
  std::memcpy(header.magic, data, 8);
  header.fileversion = ReadLittleEndian32(data + 8);
  header.programversion = ReadLittleEndian32(data + 12);
  std::memcpy(header.controlhash, data + 16, 16);
  std::memcpy(header.sethash, data + 32, 16);
  header.volumenumber = ReadLittleEndian64(data + 48);
  header.numberoffiles = ReadLittleEndian64(data + 56);
  header.filelistoffset = ReadLittleEndian64(data + 64);
  header.filelistsize = ReadLittleEndian64(data + 72);
  header.dataoffset = ReadLittleEndian64(data + 80);
  header.datasize = ReadLittleEndian64(data + 88);
  return header;
}

// The entry size is taken from the caller, not read from data, and must be at least kFixedSize or
// the name length wraps. The name is not copied: it points into data, which has to outlive the
// entry.
PAR1FILEENTRY PAR1FILEENTRY::Parse(const unsigned char* data, uint64_t entrysize) {
  PAR1FILEENTRY entry;
  entry.entrysize = entrysize;
  entry.status = ReadLittleEndian64(data + 8);
  entry.filesize = ReadLittleEndian64(data + 16);
  std::memcpy(entry.hashfull, data + 24, 16);
  std::memcpy(entry.hash16k, data + 40, 16);
  entry.name = data + kFixedSize;
  entry.namebytes = static_cast<size_t>(entrysize - kFixedSize);
  return entry;
}

namespace {

// Hashes from kControlHashEnd to the end of the file, in pieces so that a large file needs only a
// small buffer. A failed read counts as a mismatch.
bool ControlHashHolds(DiskFile& file, const Par1VolumeHeader& header) {
  const uint64_t filesize = file.FileSize();
  std::vector<unsigned char> buffer(std::min(filesize, kPar1ReadPieceSize));
  MD5Single context;
  for (uint64_t offset = Par1VolumeHeader::kControlHashEnd; offset < filesize;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), filesize - offset));
    if (!file.Read(offset, buffer.data(), length)) return false;
    context.update(buffer.data(), length);
    offset += length;
  }
  MD5Hash digest;
  context.end(digest);
  return std::memcmp(digest.hash, header.controlhash, sizeof digest.hash) == 0;
}

// The file list and the data lie inside the file, each after the header and
// neither overlapping the other.
bool LayoutHolds(const Par1VolumeHeader& header, uint64_t filesize) {
  if (header.filelistoffset < Par1VolumeHeader::kSize) return false;
  if (header.filelistsize == 0) return false;
  // Testing the offset first and then subtracting avoids offset + size, which could wrap for huge
  // header values and pass.
  if (header.filelistoffset > filesize || header.filelistsize > filesize - header.filelistoffset) return false;
  if (header.datasize != 0) {
    if (header.dataoffset < Par1VolumeHeader::kSize) return false;
    if (header.dataoffset > filesize || header.datasize > filesize - header.dataoffset) return false;
    // Both ranges are known to lie inside the file here, so these sums cannot wrap.
    const uint64_t listend = header.filelistoffset + header.filelistsize;
    const uint64_t dataend = header.dataoffset + header.datasize;
    // Two non-empty ranges overlap exactly when one starts inside the other. For a list at 96 to
    // 196, data at 150 is refused and data at 196 is accepted, as the ends are exclusive.
    if (header.dataoffset >= header.filelistoffset && header.dataoffset < listend) return false;
    if (header.filelistoffset >= header.dataoffset && header.filelistoffset < dataend) return false;
  }
  return true;
}

}  // namespace

bool ReadPar1File(DiskFile& file, uint64_t expectedlistsize, Par1File& contents) {
  const uint64_t filesize = file.FileSize();
  if (filesize < Par1VolumeHeader::kSize) return false;
  unsigned char raw[Par1VolumeHeader::kSize];
  if (!file.Read(0, raw, sizeof raw)) return false;
  const Par1VolumeHeader header = Par1VolumeHeader::Parse(raw);
  if (std::memcmp(header.magic, par1_magic, sizeof par1_magic) != 0) return false;
  if (header.fileversion != kPar1FileVersion) return false;
  // Set before the remaining checks, so that after a false result the caller can still tell a
  // damaged PAR 1.0 file from a file of another kind.
  contents.recognised = true;
  contents.header = header;

  if (!ControlHashHolds(file, header)) return false;
  if (header.volumenumber > kPar1MaxVolumeNumber) return false;
  if (header.numberoffiles == 0) return false;
  if (!LayoutHolds(header, filesize)) return false;
  // The size limit comes before the resize, so a header cannot force a huge allocation.
  if (header.filelistsize > kPar1MaxFileListSize) return false;
  // An expected size of 0 accepts any list size.
  if (expectedlistsize != 0 && header.filelistsize != expectedlistsize) return false;

  contents.list.resize(static_cast<size_t>(header.filelistsize));
  return file.Read(header.filelistoffset, contents.list.data(), contents.list.size());
}
