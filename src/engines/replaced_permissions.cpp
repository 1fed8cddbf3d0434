#include "engines/replaced_permissions.h"

void ReplacedPermissions::Remember(const DiskFile& target) {
  uint32_t bits = 0;
  if (DiskFile::PermissionBits(target.FileName(), bits)) bitsbyname[target.FileName()] = bits;
}

void ReplacedPermissions::RememberAs(const std::string& name, const DiskFile& movedaside) {
  uint32_t bits = 0;
  if (DiskFile::PermissionBits(movedaside.FileName(), bits)) bitsbyname[name] = bits;
}

// A file system that keeps no permissions refuses them with a message: the
// repaired data matters more, so the repair goes on.
void ReplacedPermissions::GiveWhileRepairing(DiskFile& created) const {
  auto found = bitsbyname.find(created.FileName());
  if (found != bitsbyname.end()) created.SetPermissionBits(found->second | kOwnerReadWrite);
}

void ReplacedPermissions::GiveFinal(DiskFile& rebuilt) const {
  auto found = bitsbyname.find(rebuilt.FileName());
  if (found != bitsbyname.end() && (found->second | kOwnerReadWrite) != found->second) {
    rebuilt.SetPermissionBits(found->second);
  }
}
