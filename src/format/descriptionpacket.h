// The file description packet: file id, whole-file MD5, MD5 of the first
// 16 KiB, file length and stored name. It also carries the file-name
// translation between local and stored names.
#ifndef PAR2_FORMAT_DESCRIPTIONPACKET_H
#define PAR2_FORMAT_DESCRIPTIONPACKET_H

#include <cstdint>
#include <ostream>
#include <string>

#include "common/noise_level.h"
#include "files/filename_translation.h"
#include "format/criticalpacket.h"

class DescriptionPacket : public CriticalPacket {
 public:
  // Length of the leading part of a file that the 16 KiB hash covers.
  static constexpr uint64_t kHash16kLength = 16384;

  // Builds the packet with the name and the length; ids and hashes stay zero.
  bool Create(const std::string& storedname, uint64_t filelength);
  void Hash16k(const MD5Hash& hash);
  void HashFull(const MD5Hash& hash);
  // File id = MD5 of the 16 KiB hash, the length and the name (packet bytes
  // 96 up to the end of the name). Must follow Hash16k.
  void ComputeFileId();

  // True when the packet is usable: length 121 to 100120, and for a file of
  // at most 16 KiB the two hashes equal.
  bool Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header);

  MD5Hash FileId() const;
  MD5Hash HashFull() const;
  MD5Hash Hash16k() const;
  uint64_t FileSize() const;
  // The stored name, up to its first zero byte.
  std::string FileName() const;
  std::string NameString() const { return FileName(); }

  static std::string UrlEncodeChar(char c);
  static std::string TranslateFilenameFromLocalToPar2(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                                                      const std::string& localname);
  static std::string TranslateFilenameFromPar2ToLocal(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                                                      const std::string& storedname,
                                                      BackslashReading backslashes = BackslashReading::Separator);
};

#endif
