// Riv2Evederer: backups left by an earlier repair that did not finish (a
// killed process cannot undo what it did). The damaged original of a target
// that is now missing or incomplete may stand under a backup name; it is
// scanned only when named, so the user is told how.
#include <string>
#include <vector>

#include "engines/riv2evederer.h"

namespace {

// filename as the user can type it from here: relative to the working
// directory when below it, quoted for the shell when it needs to be.
std::string TypedName(const std::string& filename) {
  const std::string here = DiskFile::GetCanonicalPathname("./");
  std::string name = filename;
  if (!here.empty() && here.back() == '/' && name.size() > here.size() && name.compare(0, here.size(), here) == 0) {
    name = name.substr(here.size());
  }
  bool plain = !name.empty();
  for (const char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '/' || c == '_' || c == '-' || c == '+';
    if (!safe) plain = false;
  }
  if (plain && name[0] != '-') return name;
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  // A name that starts with '-' would be read as an option.
  if (!name.empty() && name[0] == '-') quoted = "'./" + quoted.substr(1);
  return quoted + "'";
}

}  // namespace

void Riv2Evederer::ReportBackupsOfIncompleteFiles(const std::string& parfilename) {
  if (!Shows(NoiseLevel::Quiet)) return;
  for (const Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile) continue;
    const DiskFile* complete = sourcefile->GetCompleteFile();
    if (complete && complete == sourcefile->GetTargetFile()) continue;

    // The backup names a repair gives, "<name>.1", "<name>.2", ..., that
    // were not scanned in this run.
    const std::string target = CanonicalName(sourcefile->TargetFileName());
    std::vector<std::string> backups;
    for (unsigned int n = 1; n != 0; ++n) {
      const std::string candidate = target + "." + std::to_string(n);
      if (!DiskFile::FileExists(candidate)) break;
      if (!diskfiles.Find(candidate)) backups.push_back(candidate);
    }
    if (backups.empty()) continue;

    const bool one = backups.size() == 1;
    outstream << "\"" << RelativeDisplayName(target, basepath) << "\" is "
              << (sourcefile->GetTargetExists() ? "damaged" : "missing") << " and an earlier repair left "
              << (one ? "its backup: scan it" : "backups of it: scan them") << " with: par2 r "
              << TypedName(parfilename);
    for (const std::string& backup : backups) outstream << " " << TypedName(backup);
    outstream << std::endl;
  }
}
