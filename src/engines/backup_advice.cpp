#include "engines/backup_advice.h"

#include "files/diskfile.h"

namespace {

// filename as the user can type it from here: relative to the working
// directory when below it, quoted for the shell when it needs to be.
std::string TypedName(const std::string& filename) {
  const std::string here = DiskFile::GetCanonicalPathname("./");
  std::string name = filename;
  if (!here.empty() && here.back() == '/' && name.size() > here.size() && name.compare(0, here.size(), here) == 0) {
    name = name.substr(here.size());
  }
  // A name that starts with '-' would be read as an option.
  if (!name.empty() && name[0] == '-') name = "./" + name;
  bool plain = !name.empty();
  for (const char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '/' || c == '_' || c == '-' || c == '+';
    if (!safe) plain = false;
  }
  if (plain) return name;
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::vector<std::string> UnscannedBackups(const std::string& target,
                                          const std::function<bool(const std::string&)>& scanned) {
  std::vector<std::string> backups;
  for (unsigned int n = 1; n != 0; ++n) {
    const std::string candidate = target + "." + std::to_string(n);
    if (!DiskFile::FileExists(candidate)) break;
    if (!scanned(candidate)) backups.push_back(candidate);
  }
  return backups;
}

void WriteBackupAdvice(std::ostream& out, const std::string& shownname, bool damaged, const std::string& parfilename,
                       const std::vector<std::string>& backups) {
  const bool one = backups.size() == 1;
  out << "\"" << shownname << "\" is " << (damaged ? "damaged" : "missing") << " and an earlier repair left "
      << (one ? "its backup: scan it" : "backups of it: scan them") << " with: par2 r " << TypedName(parfilename);
  for (const std::string& backup : backups) out << " " << TypedName(backup);
  out << std::endl;
}
