// Targets that are one file on disk under several names: the names of a
// directory reached through links, a link to another file of the set. The
// repair acts on such a file once, and every name then reads what it did:
// the file is moved aside once (its one backup), and created or renamed into
// place once. Shared by the PAR 2.0 and PAR 1.0 repairers.
#ifndef PAR2_ENGINES_ONE_FILE_TARGETS_H
#define PAR2_ENGINES_ONE_FILE_TARGETS_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/diskfile.h"
#include "hasher/md5_hash.h"

// A file on disk: (device, inode).
using FileId = std::pair<uint64_t, uint64_t>;

// What the set holds for one record's target.
struct TargetData {
  std::string name;  // canonical target name
  bool changed;      // the repair moves, renames or creates the target
  uint64_t size;
  MD5Hash hashfull;
  MD5Hash hash16k;

  bool SameData(const TargetData& other) const {
    return size == other.size && hashfull == other.hashfull && hash16k == other.hash16k;
  }
};

// Two names of one entry on disk (DiskFile::PlaceOf, a directory reached
// through links) for which the set holds different data cannot both be
// right: whatever the repair put under one name, the other would read. When
// the repair would change such a target, one line on serr names two of them
// and the result is false, before anything is changed.
bool CheckOneDataPerEntry(const std::vector<TargetData>& targets, std::ostream& serr);

// The files a repair moved aside, each by the identity it had when it was
// scanned under its target name, with the record whose target it was.
template <typename Record>
class MovedAsideFiles {
 public:
  struct Moved {
    DiskFile* file;
    const Record* record;
  };
  void Add(const FileId& scanned, DiskFile* moved, const Record* record) {
    byidentity.emplace(scanned, Moved{moved, record});
  }
  // The file moved aside that a target name went with: the name was scanned
  // as that file and leads nowhere now (it was that file's entry, or a link
  // to it), so what was found under it is found in the file moved aside.
  // Null otherwise: the name is a file of its own.
  const Moved* WentWith(const std::string& name, const FileId& scanned) const {
    auto moved = byidentity.find(scanned);
    if (moved == byidentity.end() || DiskFile::LeadsTo(name) != DiskFile::EntryKind::Missing) return nullptr;
    return &moved->second;
  }
  // The same for a target by the identity it was scanned as (none: null).
  const Moved* WentWith(const DiskFile* target, const std::map<const DiskFile*, FileId>& scannedids) const {
    auto scanned = scannedids.find(target);
    return scanned == scannedids.end() ? nullptr : WentWith(target->FileName(), scanned->second);
  }

 private:
  std::map<FileId, Moved> byidentity;
};

// Orders targets to be moved aside: files before links, each group in its
// own order, so that a link to a file moved aside goes with that file.
template <typename Record>
void PutFilesBeforeLinks(std::vector<Record*>& targets) {
  std::stable_partition(targets.begin(), targets.end(), [](const Record* record) {
    return DiskFile::EntryAt(record->GetTargetFile()->FileName()) != DiskFile::EntryKind::Link;
  });
}

// Complete targets whose names are links that lead nowhere now: after the
// damaged targets were moved aside, the links that led to one of them (or
// through one of them, a link itself) are found here, to go with it.
template <typename Record>
std::vector<Record*> LinksLeadingNowhere(const std::vector<Record*>& inplace) {
  std::vector<Record*> links;
  for (Record* record : inplace) {
    const std::string& name = record->GetTargetFile()->FileName();
    if (DiskFile::EntryAt(name) == DiskFile::EntryKind::Link && DiskFile::LeadsTo(name) == DiskFile::EntryKind::Missing)
      links.push_back(record);
  }
  return links;
}

// The files that are targets now, by identity, with the record each is the
// target of: a record whose target name leads to one of them shares it.
template <typename Record>
class TargetsByFile {
 public:
  void Add(const FileId& identity, Record* record) { byidentity.emplace(identity, record); }
  // The record whose target the name leads to now, or null.
  Record* Find(const std::string& name) const {
    FileId identity;
    if (!DiskFile::Identity(name, identity)) return nullptr;
    auto found = byidentity.find(identity);
    return found == byidentity.end() ? nullptr : found->second;
  }

 private:
  std::map<FileId, Record*> byidentity;
};

#endif
