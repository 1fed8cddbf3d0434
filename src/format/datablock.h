// A byte range of a DiskFile through which block data is read and written.
// Reads past the range or the file's end yield zero bytes.
#ifndef PAR2_FORMAT_DATABLOCK_H
#define PAR2_FORMAT_DATABLOCK_H

#include <cstdint>

class DiskFile;

class DataBlock {
 public:
  void SetLocation(DiskFile* file, uint64_t fileoffset) {
    diskfile = file;
    offset = fileoffset;
  }
  void ClearLocation() {
    diskfile = nullptr;
    offset = 0;
  }
  void SetLength(uint64_t blocklength) { length = blocklength; }
  // The length of the whole source file the block belongs to (repairer only).
  void SetRequiredSize(uint64_t size) { requiredsize = size; }

  DiskFile* GetDiskFile() const { return diskfile; }
  uint64_t GetOffset() const { return offset; }
  uint64_t GetLength() const { return length; }
  uint64_t GetRequiredSize() const { return requiredsize; }

  // The block counts as present: it has a file, and the required size is 0
  // or the file reaches the block's end or the required size.
  bool IsPlaced() const;

  // False without a file; true when the file is open; else opens it by name.
  bool Open();
  // Fills count bytes of buffer from position in the block.
  bool ReadData(uint64_t position, uint64_t count, void* buffer);
  // Writes the part of data that falls inside the block; written is its size.
  bool WriteData(uint64_t position, uint64_t count, const void* data, uint64_t& written);

 private:
  DiskFile* diskfile = nullptr;  // not owned
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t requiredsize = 0;
};

#endif
