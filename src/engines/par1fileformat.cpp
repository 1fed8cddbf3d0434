/*
 * Decodes the header and file list entries of a PAR 1.0 volume from raw little-endian bytes at
 * fixed offsets; nothing is checked here, so the caller must supply enough bytes and test the
 * values afterwards.
 */
#include "engines/par1fileformat.h"

const unsigned char par1_magic[8] = {'P', 'A', 'R', 0, 0, 0, 0, 0};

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

PAR1FILEENTRY PAR1FILEENTRY::Parse(const unsigned char* data, uint64_t entrysize) {
  PAR1FILEENTRY entry;
  entry.entrysize = entrysize;
  entry.status = ReadLittleEndian64(data + 8);
  entry.filesize = ReadLittleEndian64(data + 16);
  std::memcpy(entry.hashfull, data + 24, 16);
  std::memcpy(entry.hash16k, data + 40, 16);
  entry.name = data + kFixedSize;
  // The name takes all that follows the fixed part, so entrysize must be at least kFixedSize or
  // this subtraction wraps.
  entry.namebytes = static_cast<size_t>(entrysize - kFixedSize);
  return entry;
}
