// Backups left by an earlier repair that did not finish (a killed process
// cannot undo what it did): the damaged original of a target that is now
// missing or incomplete may stand under a backup name "<name>.<n>", and it
// is scanned only when named. Shared by the PAR 2.0 and PAR 1.0 repairers.
#ifndef PAR2_ENGINES_BACKUP_ADVICE_H
#define PAR2_ENGINES_BACKUP_ADVICE_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The backup names of target, "<target>.1", "<target>.2", ... up to the
// first that is no regular file, less those scanned already.
std::vector<std::string> UnscannedBackups(const std::string& target,
                                          const std::function<bool(const std::string&)>& scanned);

// One line: the target (as shown), whether it is damaged or missing, and the
// command that scans its backups, with the names as typed from here.
void WriteBackupAdvice(std::ostream& out, const std::string& shownname, bool damaged, const std::string& parfilename,
                       const std::vector<std::string>& backups);

#endif
