// The disk-file layer: every file the tool creates, opens, reads, writes,
// renames or deletes goes through a DiskFile. Failures are reported as one
// line on the DiskFile's error stream and a false result; nothing is thrown
// and nothing is written to the output stream.
#ifndef PAR2_FILES_DISKFILE_H
#define PAR2_FILES_DISKFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DiskFile {
 public:
  // The largest number of bytes moved by one underlying read or write call.
  static constexpr size_t kMaxChunk = 0xFFFFFFF8u;

  DiskFile(std::ostream& sout, std::ostream& serr);
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Creates a new file of exactly filesize bytes (making missing parent
  // directories) and leaves it open for writing. Never replaces an existing file.
  bool Create(const std::string& filename, uint64_t filesize);
  // Makes the directories above pathname.
  bool CreateParentDirectory(const std::string& pathname);
  // The directories this object made, outermost first: a caller undoing
  // what it did removes them, innermost first, once they are empty.
  const std::vector<std::string>& CreatedDirectories() const { return createddirectories; }
  // Removes a directory only when it is empty; false when it stays.
  static bool RemoveEmptyDirectory(const std::string& directory);

  // Opens an existing file for reading, taking filesize as its size. On
  // failure errno tells why, or is 0 when the reason was reported here.
  bool Open(const std::string& filename, uint64_t filesize);
  // Opens an existing file for reading with its size from the file system.
  bool Open(const std::string& filename);
  // Opens this object's own file again.
  bool Open();
  // Opens again for writing, without truncating, the file this object
  // created, so that a writer with more files than it may hold open can
  // close them between writes. False, after a message, when the name no
  // longer leads to that same regular file (a link is never followed).
  bool OpenForUpdate();

  // Gives the file this object created exactly these permission bits (read,
  // write and execute of owner, group and others; no umask applies), through
  // its open handle or, when it is closed, only while its name still leads
  // to that same regular file. False after a message.
  bool SetPermissionBits(uint32_t bits);

  // Reads or writes exactly length bytes at offset. They seek only when the
  // offset differs from the position the handle is known to stand at.
  bool Read(uint64_t offset, void* buffer, size_t length, size_t maxchunk = kMaxChunk);
  bool Write(uint64_t offset, const void* buffer, size_t length, size_t maxchunk = kMaxChunk);
  // Reads exactly length bytes at offset without a message and without
  // moving the handle's position, so that helper threads may read ahead
  // beside each other; false on any failure, which Read then reports.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const;

  // Hands what the handle still buffers to the system, so that other
  // handles of the file read it. False (after a message) when that fails.
  bool Flush();

  // Closes the handle if one is open. False (after a message) when buffered
  // data could not be flushed or the close failed: a file that was written
  // must then be taken as not written.
  bool Close();

  // Unlinks the file by its name (kept within a base, see KeepWithin).
  bool Delete();
  // Moves the file aside to the first free name "<name>.<n>" whose canonical
  // form is not in reserved (names a caller is about to create or rename
  // to), and adopts it. A name is free when nothing, not even a dangling
  // link, has it; the rename never replaces an entry that appeared meanwhile.
  bool MoveAside(const std::set<std::string>& reserved = {});
  // Renames the file to newname and adopts it; never replaces an existing entry.
  bool Rename(const std::string& newname);

  // From now on Create, Rename, MoveAside and Delete act only in directories
  // that lie within base on disk (links resolved), each checked on the
  // directory held open for the act itself, and never follow a link under
  // the name they create.
  void KeepWithin(const std::string& base) { within = base; }
  // Test-only: called with the directory between its check and the act in it.
  static void SetCheckedHook(std::function<void(const std::string&)> hook);

  const std::string& FileName() const { return filename; }
  uint64_t FileSize() const { return filesize; }
  bool IsOpen() const { return file != nullptr; }
  bool Exists() const { return exists; }

  // True when name can be stat'ed and is a regular file.
  static bool FileExists(const std::string& filename);
  // What stands under a name: Missing when nothing does (or a directory on
  // its way is none), Unexaminable when that cannot be told.
  enum class EntryKind { Missing, Unexaminable, Link, RegularFile, Other };
  // The entry itself; a symbolic link is Link and is not followed.
  static EntryKind EntryAt(const std::string& filename);
  // What the name leads to, links followed (never Link).
  static EntryKind LeadsTo(const std::string& filename);
  // The permission bits (read, write and execute of owner, group and
  // others) of what the name leads to; false when it leads nowhere.
  static bool PermissionBits(const std::string& filename, uint32_t& bits);
  // The (device, inode) the name leads to; false when it leads nowhere.
  static bool Identity(const std::string& filename, std::pair<uint64_t, uint64_t>& identity);
  // The (device, inode) of the file this object holds open, else of the one
  // it created; false when neither.
  bool HeldIdentity(std::pair<uint64_t, uint64_t>& identity) const;
  // Where the directory entry of a name lies, or would be made: the
  // (device, inode) of the deepest existing directory on its way, links to
  // directories followed, and the rest of the name below it (a link under
  // the name itself is an entry of its own). Two names of one place are one
  // entry on disk: what is done under one is seen under the other.
  struct Place {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string rest;
    bool operator<(const Place& other) const;
  };
  // False when that cannot be told (a link that leads nowhere, no permission).
  static bool PlaceOf(const std::string& filename, Place& place);
  // The canonical name lies strictly below the directory base (which ends in
  // '/') not only by its spelling but also on disk: no directory on its way
  // is a link that leads out of the base. Directories not made yet count as
  // the plain directories a repair would make.
  static bool LiesWithin(const std::string& filename, const std::string& base);
  // True when anything at all, a dangling symbolic link included, has the name.
  static bool NameTaken(const std::string& filename);
  // Size of a regular file by name; 0 for anything else.
  static uint64_t GetFileSize(const std::string& filename);

  // Name operations (diskfile_paths.cpp).
  // The one name of a file: absolute (from the working directory), with
  // empty and "." components dropped and ".." folded, a trailing '/' kept.
  // A ".." after a symbolic link folds where the link leads, so that the
  // name reaches the file the system reaches; links are otherwise kept.
  // An empty name stays empty; a relative one when the working directory
  // cannot be read stays as it is.
  static std::string GetCanonicalPathname(const std::string& filename);
  // Splits at the last '/' (else the last backslash); the directory keeps the
  // separator and is "./" when there is none.
  static void SplitFilename(const std::string& filename, std::string& path, std::string& name);
  // name without its first basepath.size() characters (nothing is compared).
  static void SplitRelativeFilename(const std::string& filename, const std::string& basepath,
                                    std::string& relativename);
  // The regular files of directory path whose names match wildcard ('*' or
  // '?'), as path joined with the entry name. With recursive, a matching
  // directory contributes every regular file below it, links followed: a
  // directory reached under several names is searched under each, and one
  // already on the way down is not entered again, so that symbolic-link
  // loops end. Matching names that cannot be examined (a path too long for
  // the system, a link loop, no permission) are listed in unexamined when it
  // is given. Links can make the paths to one directory grow in number with
  // every level: the search stops once it has found more than stopafter
  // non-empty regular files, and a directory whose search under one name
  // found none is not searched again under another (it would list only
  // empty files again).
  static std::list<std::string> FindFiles(std::string path, const std::string& wildcard, bool recursive,
                                          std::list<std::string>* unexamined = nullptr,
                                          uint64_t stopafter = UINT64_MAX);

 private:
  // Position of the handle is not known (after a failed read or write).
  static constexpr uint64_t kUnknownOffset = UINT64_MAX;

  bool CloseHandle(bool report);
  // A descriptor of the directory that holds pathname, each directory from
  // the base down made when missing and checked to lie within the base
  // before anything is done in it; -1 after a message.
  int OpenParentWithin(const std::string& pathname);
  // Unlinks the name; false when it is gone or not to be removed.
  bool RemoveName() const;
  // Renames the file to newname, never replacing anything; 0 or an errno.
  int RenameTo(const std::string& newname) const;

  std::ostream& sout;
  std::ostream& serr;
  std::string filename;
  uint64_t filesize = 0;
  FILE* file = nullptr;
  uint64_t offset = 0;
  bool exists = false;
  std::vector<std::string> createddirectories;
  std::string within;
  // The identity (device, inode) of the file Create made, for OpenForUpdate.
  bool created = false;
  uint64_t createddevice = 0;
  uint64_t createdinode = 0;
};

// Owning map from file name to DiskFile: every DiskFile in it lives as long
// as its entry, and an entry's key is always its file's current name.
class DiskFileMap {
 public:
  DiskFileMap() = default;
  ~DiskFileMap() = default;
  DiskFileMap(const DiskFileMap&) = delete;
  DiskFileMap& operator=(const DiskFileMap&) = delete;

  // Takes ownership of diskfile under its current name (diskfile is then
  // empty); false, and the caller keeps it, when the name is present already.
  bool Insert(std::unique_ptr<DiskFile>& diskfile);
  // Renames the file of an entry (DiskFile::Rename) and re-keys the entry;
  // false, with the entry as it was, when the rename fails or another entry
  // holds newname.
  bool Rename(DiskFile* diskfile, const std::string& newname);
  // Moves the file of an entry aside (DiskFile::MoveAside, passing over the
  // names of other entries too) and re-keys the entry.
  bool MoveAside(DiskFile* diskfile, const std::set<std::string>& reserved);
  // Drops the entry that holds diskfile and destroys the DiskFile.
  void Erase(DiskFile* diskfile);
  DiskFile* Find(const std::string& filename) const;

 private:
  template <typename Move>
  bool Rekey(DiskFile* diskfile, Move move);

  std::map<std::string, std::unique_ptr<DiskFile>> diskfilemap;
  std::vector<std::unique_ptr<DiskFile>> unkeyed;
};

// File sizes by name, asked of the file system once per name.
class FileSizeCache {
 public:
  uint64_t get(const std::string& filename);

 private:
  std::map<std::string, uint64_t> cache;
};

#endif
