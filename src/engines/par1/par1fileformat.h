// The PAR 1.0 file format as it is read: a 96-byte header, a file list and,
// in a recovery volume, a data area. Every integer is little-endian.
#ifndef PAR2_ENGINES_PAR1FILEFORMAT_H
#define PAR2_ENGINES_PAR1FILEFORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class DiskFile;

extern const unsigned char par1_magic[8];  // "PAR" and five zero bytes

constexpr uint32_t kPar1FileVersion = 0x00010000;
// Sets written by this generator carry unreliable 16 KiB hashes.
constexpr uint32_t kPar1GeneratorWithout16kHash = 0x03000101;
constexpr uint64_t kPar1MaxVolumeNumber = 255;
constexpr uint64_t kPar1MaxFileListSize = 200000;
// Files are read in pieces of at most this many bytes.
constexpr uint64_t kPar1ReadPieceSize = 1024 * 1024;

struct Par1VolumeHeader {
  static constexpr size_t kSize = 96;
  static constexpr size_t kControlHashEnd = 32;  // the control hash covers the file from here on

  unsigned char magic[8];
  uint32_t fileversion;
  uint32_t programversion;
  unsigned char controlhash[16];
  unsigned char sethash[16];
  uint64_t volumenumber;
  uint64_t numberoffiles;
  uint64_t filelistoffset;
  uint64_t filelistsize;
  uint64_t dataoffset;
  uint64_t datasize;

  // Decodes the 96 bytes at data.
  static Par1VolumeHeader Parse(const unsigned char* data);
};

// One entry of the file list as it is stored: a fixed part of 56 bytes and
// the name as (entrysize - 56) / 2 UTF-16LE code units.
struct PAR1FILEENTRY {
  static constexpr size_t kFixedSize = 56;
  static constexpr size_t kMinimumSize = 57;
  static constexpr uint64_t kProtectedStatus = 1;  // bit 0: the file's data is in the recovery data

  uint64_t entrysize;
  uint64_t status;
  uint64_t filesize;
  unsigned char hashfull[16];
  unsigned char hash16k[16];
  const unsigned char* name;  // points into the caller's buffer
  size_t namebytes;

  // Decodes an entry of entrysize bytes at data (entrysize at least 57).
  static PAR1FILEENTRY Parse(const unsigned char* data, uint64_t entrysize);
};

// What ReadPar1File found in a file.
struct Par1File {
  // The magic and the file version are those of PAR 1.0: header holds the
  // file's header, also when a later check failed.
  bool recognised = false;
  Par1VolumeHeader header{};
  std::vector<unsigned char> list;  // the file list, once every check passed
};

// Reads a PAR 1.0 file's header and checks, in this order, its magic and
// file version, the control hash over the file from byte 32 on, the volume
// number and the file count, that the file list and the data lie inside the
// file and apart, and the list's size (at most kPar1MaxFileListSize and,
// unless 0, expectedlistsize); then reads the list. True when every check
// passed; a failed read has its message from the file layer.
bool ReadPar1File(DiskFile& file, uint64_t expectedlistsize, Par1File& contents);

inline uint64_t ReadLittleEndian64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

inline uint32_t ReadLittleEndian32(const unsigned char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

#endif
