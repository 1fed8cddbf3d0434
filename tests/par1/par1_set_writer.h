// Writes PAR 1.0 sets for the repairer tests: the header, the file list and
// the data area of recovery volume v, whose byte k is the sum over the
// protected files j of (j + 1)^(v - 1) * file_j[k], computed with the
// bit-by-bit field reference.
#ifndef PAR2_TESTS_PAR1_PAR1_SET_WRITER_H
#define PAR2_TESTS_PAR1_PAR1_SET_WRITER_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gf8_reference.h"
#include "hasher/md5.h"
#include "support/random_bytes.h"

namespace par1test {

using Bytes = std::string;

using par2test::RandomBytes;

inline void PutLittleEndian(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline Bytes Md5(const Bytes& data) {
  MD5Single context;
  context.update(data.data(), data.size());
  MD5Hash hash;
  context.end(hash);
  return Bytes(reinterpret_cast<const char*>(hash.hash), 16);
}

struct DataFile {
  std::string name;  // ASCII
  Bytes data;
};

inline Bytes FileList(const std::vector<DataFile>& files) {
  Bytes list;
  for (const DataFile& file : files) {
    PutLittleEndian(list, 56 + 2 * file.name.size(), 8);
    PutLittleEndian(list, 1, 8);  // protected
    PutLittleEndian(list, file.data.size(), 8);
    list += Md5(file.data);
    list += Md5(file.data.substr(0, 16384));
    for (char c : file.name) PutLittleEndian(list, static_cast<unsigned char>(c), 2);
  }
  return list;
}

// The data area of volume number volume (at least 1), by the field reference.
inline Bytes RecoveryData(const std::vector<DataFile>& files, uint64_t volume) {
  size_t length = 0;
  for (const DataFile& file : files) length = std::max(length, file.data.size());
  Bytes data(length, '\0');
  for (size_t j = 0; j < files.size(); ++j) {
    const unsigned char coefficient = gf8ref::Power((j + 1) & 0xFF, static_cast<unsigned>(volume - 1));
    for (size_t k = 0; k < files[j].data.size(); ++k) {
      data[k] = static_cast<char>(static_cast<unsigned char>(data[k]) ^
                                  gf8ref::Multiply(coefficient, static_cast<unsigned char>(files[j].data[k])));
    }
  }
  return data;
}

// A whole PAR 1.0 file: volume 0 is the index file, without a data area.
inline Bytes Par1File(const std::vector<DataFile>& files, uint64_t volume) {
  const Bytes list = FileList(files);
  const Bytes data = volume == 0 ? Bytes() : RecoveryData(files, volume);
  Bytes tail(16, '\x11');  // set hash
  PutLittleEndian(tail, volume, 8);
  PutLittleEndian(tail, files.size(), 8);
  PutLittleEndian(tail, 96, 8);
  PutLittleEndian(tail, list.size(), 8);
  PutLittleEndian(tail, data.empty() ? 0 : 96 + list.size(), 8);
  PutLittleEndian(tail, data.size(), 8);
  tail += list;
  tail += data;
  Bytes file("PAR\0\0\0\0\0", 8);
  PutLittleEndian(file, 0x00010000, 4);  // file version
  PutLittleEndian(file, 0x00090001, 4);  // a generator whose 16 KiB hashes are kept
  file += Md5(tail);
  return file + tail;
}

// Whether text holds line, progress fragments (up to a carriage return) aside.
inline bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.substr(l.rfind('\r') == std::string::npos ? 0 : l.rfind('\r') + 1) == line) return true;
  }
  return false;
}

}  // namespace par1test

#endif
