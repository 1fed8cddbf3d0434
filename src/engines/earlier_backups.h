// Backups left by an earlier repair that did not finish (a process that is
// killed or interrupted cannot undo what it did): the original of a target
// that is now missing or incomplete, or a copy of another file of the set,
// may stand under a backup name "<name>.<n>". Verify and repair scan those
// names as if they had been named, so that the same command, run again,
// completes the repair. Shared by the PAR 2.0 and PAR 1.0 repairers.
#ifndef PAR2_ENGINES_EARLIER_BACKUPS_H
#define PAR2_ENGINES_EARLIER_BACKUPS_H

#include <functional>
#include <string>
#include <vector>

// The backup names of target, "<target>.1", "<target>.2", ... up to the
// first that is no regular file, less those scanned already.
std::vector<std::string> UnscannedBackups(const std::string& target,
                                          const std::function<bool(const std::string&)>& scanned);

#endif
