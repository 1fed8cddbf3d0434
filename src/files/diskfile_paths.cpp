// The name operations of the disk-file layer: splitting a name, the one
// canonical name of a file, and the wildcard search of a directory.
#include "files/diskfile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Identity of a directory, to tell the directories on the way down.
using DirectoryId = std::pair<dev_t, ino_t>;

bool MatchesWildcard(const std::string& name, const std::string& wildcard, size_t where) {
  if (wildcard[where] == '*') {
    // The '*' stands for one or more characters; text around it is literal.
    if (name.size() < wildcard.size()) return false;
    const size_t endLength = wildcard.size() - where - 1;
    return name.compare(0, where, wildcard, 0, where) == 0 &&
           name.compare(name.size() - endLength, endLength, wildcard, where + 1, endLength) == 0;
  }
  if (name.size() != wildcard.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (wildcard[i] != '?' && wildcard[i] != name[i]) return false;
  }
  return true;
}

// What a search keeps. Links are followed, so one directory may be reached
// under many paths, a number that links can make grow with every level: a
// search stops once it has found more files that take a block than a caller
// can use, and does not search again a directory whose search found none.
struct Search {
  // The directories on the way down to the one searched now.
  std::set<DirectoryId> descending;
  // Directories whose search found no non-empty file and nothing that could
  // not be examined, each with the directories on the way down above it that
  // the search did not enter again (loops): searched once more while those
  // are on the way down too, it can find no such file either.
  std::map<DirectoryId, std::set<DirectoryId>> barren;
  // The names that could not be examined (too long a path, a link loop, no
  // permission), which a caller may want to report, and how many there were.
  std::list<std::string>* unexamined = nullptr;
  uint64_t unexaminedcount = 0;
  // Non-empty regular files found, and the count past which the search stops.
  uint64_t nonempty = 0;
  uint64_t stopafter = UINT64_MAX;
  bool Enough() const { return nonempty > stopafter; }
  void Unexamined(const std::string& name) {
    ++unexaminedcount;
    if (unexamined != nullptr) unexamined->push_back(name);
  }
};

std::list<std::string> FindFilesIn(std::string path, const std::string& wildcard, bool recursive, Search& search,
                                   std::set<DirectoryId>& loops);
std::list<std::string> ListMatches(const std::string& path, const std::string& wildcard, size_t where, bool recursive,
                                   Search& search, std::set<DirectoryId>& loops);

// A matching name: a regular file is listed, a directory searched whole when
// recursive; anything else adds nothing. loops gathers the directories on the
// way down that the search did not enter again.
void AddMatch(const std::string& fullname, bool recursive, Search& search, std::list<std::string>& found,
              std::set<DirectoryId>& loops) {
  struct stat st;
  if (stat(fullname.c_str(), &st) != 0) {
    if (errno != ENOENT) search.Unexamined(fullname);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!recursive) return;
    std::list<std::string> below = FindFilesIn(fullname, "*", true, search, loops);
    found.splice(found.end(), below);
  } else if (S_ISREG(st.st_mode)) {
    found.push_back(fullname);
    if (st.st_size > 0) ++search.nonempty;
  }
}

// Whether every directory of loops is on the way down now.
bool AllDescending(const std::set<DirectoryId>& loops, const Search& search) {
  for (const DirectoryId& directory : loops) {
    if (search.descending.count(directory) == 0) return false;
  }
  return true;
}

std::list<std::string> FindFilesIn(std::string path, const std::string& wildcard, bool recursive, Search& search,
                                   std::set<DirectoryId>& loops) {
  if (path.empty() || path.back() != '/') path += '/';
  std::list<std::string> found;

  size_t where = wildcard.find('*');
  if (where == std::string::npos) where = wildcard.find('?');
  if (where == std::string::npos) {
    AddMatch(path + wildcard, recursive, search, found, loops);
    return found;
  }
  if (!recursive) return ListMatches(path, wildcard, where, recursive, search, loops);

  // Symbolic links are followed, so a link back to a directory on the way
  // down would lead here without end: such a directory is not entered.
  // Only loops are cut: a directory also reached through a link beside it
  // is searched under each of its names, so that the names found never
  // depend on the order of the listing and its real path is among them.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return found;
  const DirectoryId directory(st.st_dev, st.st_ino);
  if (search.descending.count(directory) != 0) {
    loops.insert(directory);
    return found;
  }
  // Under another name it would list again only files that no caller
  // stores (empty ones).
  const bool whole = wildcard == "*";
  auto known = whole ? search.barren.find(directory) : search.barren.end();
  if (known != search.barren.end() && AllDescending(known->second, search)) {
    loops.insert(known->second.begin(), known->second.end());
    return found;
  }

  const uint64_t nonempty = search.nonempty;
  const uint64_t unexamined = search.unexaminedcount;
  std::set<DirectoryId> below;
  search.descending.insert(directory);
  found = ListMatches(path, wildcard, where, recursive, search, below);
  search.descending.erase(directory);
  // The loops back to this directory or below it are its own; those above
  // it depend on the way it was reached.
  std::set<DirectoryId> above;
  for (const DirectoryId& loop : below) {
    if (search.descending.count(loop) != 0) above.insert(loop);
  }
  if (whole && !search.Enough() && search.nonempty == nonempty && search.unexaminedcount == unexamined) {
    search.barren[directory] = above;
  }
  loops.insert(above.begin(), above.end());
  return found;
}

// The entries of directory path (ending in '/') that match the wildcard at
// where, each as AddMatch takes it, in byte order of their names.
std::list<std::string> ListMatches(const std::string& path, const std::string& wildcard, size_t where, bool recursive,
                                   Search& search, std::set<DirectoryId>& loops) {
  std::list<std::string> found;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    // A directory that is there but cannot be listed hides what is in it.
    if (errno != ENOENT && errno != ENOTDIR) search.Unexamined(path.substr(0, path.size() - 1));
    return found;
  }
  std::vector<std::string> matches;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (MatchesWildcard(name, wildcard, where)) matches.push_back(name);
  }
  closedir(dir);
  // In a fixed order, so that where a search that has found enough stops
  // does not depend on the file system.
  std::sort(matches.begin(), matches.end());
  for (const std::string& name : matches) {
    if (search.Enough()) break;
    AddMatch(path + name, recursive, search, found, loops);
  }
  return found;
}

// "/" followed by the components joined with '/'; "/" for none.
std::string JoinComponents(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += "/" + part;
  return joined.empty() ? "/" : joined;
}

// Replaces the components of an existing path by those of where it leads,
// every link resolved; leaves them when that cannot be told (a dangling link).
void ResolveLinkedPrefix(std::vector<std::string>& parts) {
  char* resolved = realpath(JoinComponents(parts).c_str(), nullptr);
  if (resolved == nullptr) return;
  const std::string real(resolved);
  free(resolved);
  parts.clear();
  for (size_t at = 1; at < real.size();) {
    size_t slash = real.find('/', at);
    if (slash == std::string::npos) slash = real.size();
    parts.push_back(real.substr(at, slash - at));
    at = slash + 1;
  }
}

// The working directory, however long it is; empty when it cannot be read.
std::string WorkingDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string DiskFile::GetCanonicalPathname(const std::string& name) {
  if (name.empty()) return name;
  std::string absolute = name;
  if (name[0] != '/') {
    std::string work = WorkingDirectory();
    if (work.empty()) return name;
    if (work.back() != '/') work += '/';
    absolute = work + name;
  }

  // Every spelling of one file gives one name: empty and "." components are
  // dropped, ".." folds into the component before it (and stays at the root).
  // Folding by text is right for a plain directory and for one not made yet,
  // but ".." after a symbolic link leaves the directory the link leads to:
  // that prefix is resolved first, so the name reaches what the system opens.
  std::vector<std::string> parts;
  size_t at = 1;
  while (at <= absolute.size()) {
    size_t slash = absolute.find('/', at);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string part = absolute.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty() && EntryAt(JoinComponents(parts)) == EntryKind::Link) ResolveLinkedPrefix(parts);
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string result = JoinComponents(parts);
  // Keep a trailing separator of a directory name.
  if (absolute.back() == '/' && result.back() != '/') result += '/';
  return result;
}

void DiskFile::SplitFilename(const std::string& filename, std::string& path, std::string& name) {
  size_t where = filename.rfind('/');
  if (where == std::string::npos) where = filename.rfind('\\');
  if (where == std::string::npos) {
    path = "./";
    name = filename;
  } else {
    path = filename.substr(0, where + 1);
    name = filename.substr(where + 1);
  }
}

void DiskFile::SplitRelativeFilename(const std::string& filename, const std::string& basepath,
                                     std::string& relativename) {
  relativename = basepath.size() <= filename.size() ? filename.substr(basepath.size()) : "";
}

std::list<std::string> DiskFile::FindFiles(std::string path, const std::string& wildcard, bool recursive,
                                           std::list<std::string>* unexamined, uint64_t stopafter) {
  Search search;
  search.unexamined = unexamined;
  search.stopafter = stopafter;
  std::set<DirectoryId> loops;
  std::list<std::string> found = FindFilesIn(std::move(path), wildcard, recursive, search, loops);
  // Listing order depends on the file system; give callers a stable one.
  found.sort();
  return found;
}
