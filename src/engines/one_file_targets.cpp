#include "engines/one_file_targets.h"

#include <algorithm>

bool CheckOneDataPerEntry(const std::vector<TargetData>& targets, std::ostream& serr) {
  // Per entry: the first target seen there, one whose data differs from it,
  // and whether the repair changes any of them.
  struct Entry {
    const TargetData* first = nullptr;
    const TargetData* other = nullptr;
    bool changed = false;
  };
  std::map<DiskFile::Place, Entry> entries;
  for (const TargetData& target : targets) {
    DiskFile::Place place;
    // A name whose place cannot be told is examined where the repair acts.
    if (!DiskFile::PlaceOf(target.name, place)) continue;
    Entry& entry = entries[place];
    if (entry.first == nullptr) {
      entry.first = &target;
    } else if (entry.other == nullptr && target.name != entry.first->name && !target.SameData(*entry.first)) {
      // (One name stored twice is a duplicate, which verification and the
      // creation of the files deal with.)
      entry.other = &target;
    }
    entry.changed = entry.changed || target.changed;
  }
  for (const auto& found : entries) {
    const Entry& entry = found.second;
    if (entry.other == nullptr || !entry.changed) continue;
    const std::string& one = std::min(entry.first->name, entry.other->name);
    const std::string& another = std::max(entry.first->name, entry.other->name);
    serr << "Target files " << one << " and " << another
         << " are one file on disk, but the set holds different data for them." << std::endl;
    return false;
  }
  return true;
}
