// The permission bits a rebuilt file takes from the damaged file it replaces
// (now its backup), so that a private file stays private and a script stays
// executable. A file renamed into place keeps its own bits, and a file
// rebuilt where nothing stood gets the default bits of a new file. Shared by
// the PAR 2.0 and PAR 1.0 repairers.
#ifndef PAR2_ENGINES_REPLACED_PERMISSIONS_H
#define PAR2_ENGINES_REPLACED_PERMISSIONS_H

#include <cstdint>
#include <map>
#include <string>

#include "files/diskfile.h"

class ReplacedPermissions {
 public:
  // Remembers the bits of what target's name leads to, before it is moved aside.
  void Remember(const DiskFile& target);
  // Remembers for name the bits of the file moved aside that name went
  // with (another name of it).
  void RememberAs(const std::string& name, const DiskFile& movedaside);
  // A file just created under a remembered name gets its bits, with owner
  // read and write kept while the repair writes and verifies it.
  void GiveWhileRepairing(DiskFile& created) const;
  // A rebuilt file that verified complete gets the exact bits.
  void GiveFinal(DiskFile& rebuilt) const;

 private:
  static constexpr uint32_t kOwnerReadWrite = 0600;
  std::map<std::string, uint32_t> bitsbyname;
};

#endif
