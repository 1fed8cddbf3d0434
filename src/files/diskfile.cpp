#include "files/diskfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kLargestOffset = UINT64_C(0x7FFFFFFFFFFFFFFF);
constexpr size_t kLongestBackupName = 4095;
// Read, write and execute of owner, group and others: the set-id bits are
// never carried to another file, which may belong to another user.
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

// The system's text for the last failure. A read that met the end of the file
// sets no errno; say so instead of printing a stale or "Success" text.
std::string ErrorText(int error) {
  if (error == 0) return "Unexpected end of file";
  return std::strerror(error);
}

bool IsRegularFile(const struct stat& st) {
  return (st.st_mode & S_IFMT) == S_IFREG;
}

// A directory is no data and is never opened. O_NONBLOCK keeps the open
// itself from waiting for a writer on a FIFO; it is cleared again afterwards.
// Reads are bounded by the size, which is 0 for anything but a regular file.
// On failure errno tells why.
FILE* OpenForReading(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto fail = [fd](int error) -> FILE* {
    close(fd);
    errno = error;
    return nullptr;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return fail(errno);
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) return fail(errno);
  return file;
}

// Renames from (in directory fromdir) to to (in todir) without ever
// replacing an existing destination. Returns 0 or an errno.
int RenameNoReplaceAt(int fromdir, const std::string& from, int todir, const std::string& to) {
  if (renameat2(fromdir, from.c_str(), todir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // The file system cannot rename exclusively: a hard link fails on an
  // existing destination, so link and then drop the old name.
  if (linkat(fromdir, from.c_str(), todir, to.c_str(), 0) == 0) {
    if (unlinkat(fromdir, from.c_str(), 0) == 0) return 0;
    error = errno;
    unlinkat(todir, to.c_str(), 0);
    return error;
  }
  error = errno;
  if (error != EPERM && error != ENOTSUP && error != EMLINK) return error;
  // Neither exclusive renames nor hard links here: test and rename.
  struct stat st;
  if (fstatat(todir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (renameat(fromdir, from.c_str(), todir, to.c_str()) == 0) return 0;
  return errno;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

std::function<void(const std::string&)>& CheckedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// A directory descriptor held for as long as an operation in it takes.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  explicit HeldDirectory(int descriptor) : fd(descriptor) {}
  ~HeldDirectory() {
    if (fd >= 0) close(fd);
  }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  HeldDirectory(HeldDirectory&& other) noexcept : fd(other.fd) { other.fd = -1; }
  HeldDirectory& operator=(HeldDirectory&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  int get() const { return fd; }

 private:
  int fd = -1;
};

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens directory (following links, as its name leads now) and keeps it
// only when it is base or lies below it on disk. The check walks up by ".."
// from the descriptor itself, so what is checked is the very directory the
// caller then acts in: a directory swapped for a link afterwards no longer
// changes where the act lands.
bool IsWithin(int directory, const struct stat& basestat) {
  HeldDirectory walk(dup(directory));
  // No real tree is deeper than a path may be long.
  for (int depth = 0; walk.get() >= 0 && depth < 4096; ++depth) {
    struct stat here;
    if (fstat(walk.get(), &here) != 0) return false;
    if (SameObject(here, basestat)) return true;
    HeldDirectory up(openat(walk.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (up.get() < 0 || fstat(up.get(), &above) != 0 || SameObject(above, here)) return false;  // the root
    walk = std::move(up);
  }
  return false;
}

HeldDirectory OpenDirectoryWithin(const std::string& directory, const std::string& base) {
  HeldDirectory basedir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat basestat;
  if (basedir.get() < 0 || fstat(basedir.get(), &basestat) != 0) return HeldDirectory();
  HeldDirectory held(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.get() < 0 || !IsWithin(held.get(), basestat)) return HeldDirectory();
  return held;
}

}  // namespace

DiskFile::DiskFile(std::ostream& sout, std::ostream& serr) : sout(sout), serr(serr) {}

DiskFile::~DiskFile() {
  CloseHandle(true);
}

int DiskFile::OpenParentWithin(const std::string& pathname) {
  auto outside = [&]() {
    serr << "Could not create " << pathname << ": its directory does not lie within " << within << std::endl;
    return -1;
  };
  if (within.back() != '/' || pathname.size() <= within.size() || pathname.compare(0, within.size(), within) != 0) {
    return outside();
  }
  const std::string relative = pathname.substr(within.size());
  HeldDirectory current(open(within.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat basestat;
  if (current.get() < 0 || fstat(current.get(), &basestat) != 0) return outside();

  // Component by component from the base: each directory is checked once
  // held, and only then is anything made or opened in it.
  std::string path = within;
  for (size_t at = 0, slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string part = relative.substr(at, slash - at);
    if (part.empty()) continue;
    const std::string next = path + part;
    if (CheckedHook()) CheckedHook()(path);
    int fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (mkdirat(current.get(), part.c_str(), 0755) == 0) {
        createddirectories.push_back(next);
      } else if (errno != EEXIST) {  // another process may have made it meanwhile
        serr << "Could not create the " << next << " directory: " << ErrorText(errno) << std::endl;
        return -1;
      }
      fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      serr << "Could not create " << pathname << ": " << ErrorText(errno) << std::endl;
      return -1;
    }
    HeldDirectory held(fd);
    if (!IsWithin(held.get(), basestat)) return outside();
    current = std::move(held);
    path = next + "/";
  }
  if (CheckedHook()) CheckedHook()(path);
  HeldDirectory parent = std::move(current);
  const int fd = dup(parent.get());
  if (fd < 0) serr << "Could not create " << pathname << ": " << ErrorText(errno) << std::endl;
  return fd;
}

bool DiskFile::CreateParentDirectory(const std::string& pathname) {
  if (!within.empty()) {
    const HeldDirectory parent(OpenParentWithin(pathname));
    return parent.get() >= 0;
  }
  size_t where = pathname.rfind('/');
  if (where == std::string::npos) where = pathname.rfind('\\');
  if (where == std::string::npos || where == 0) return true;
  const std::string directory = pathname.substr(0, where);

  struct stat st;
  if (stat(directory.c_str(), &st) == 0) return true;
  if (!CreateParentDirectory(directory)) return false;
  if (mkdir(directory.c_str(), 0755) != 0) {
    const int error = errno;
    // Another process may have made it meanwhile.
    if (error == EEXIST && stat(directory.c_str(), &st) == 0) return true;
    serr << "Could not create the " << directory << " directory: " << ErrorText(error) << std::endl;
    return false;
  }
  createddirectories.push_back(directory);
  return true;
}

bool DiskFile::RemoveEmptyDirectory(const std::string& directory) {
  return rmdir(directory.c_str()) == 0;
}

bool DiskFile::Create(const std::string& name, uint64_t size) {
  CloseHandle(true);
  filename = name;
  filesize = size;

  HeldDirectory held;
  if (!within.empty()) {
    held = HeldDirectory(OpenParentWithin(filename));
    if (held.get() < 0) return false;
  } else if (!CreateParentDirectory(filename)) {
    return false;
  }

  struct stat st;
  if (stat(filename.c_str(), &st) == 0 && IsRegularFile(st)) {
    serr << "Could not create \"" << filename << "\": File already exists." << std::endl;
    return false;
  }

  // Exclusive creation: a file (or a link) that appeared meanwhile is never
  // truncated. Kept within a base, the file is made in the directory that
  // was checked, held open, and a link under its name is never followed.
  std::string directory, leaf;
  SplitFilename(filename, directory, leaf);
  if (held.get() >= 0) {
    const int fd = openat(held.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && file == nullptr) {
      const int error = errno;
      close(fd);
      unlinkat(held.get(), leaf.c_str(), 0);
      errno = error;
    }
  } else {
    file = fopen(filename.c_str(), "wbx");
  }
  // Undoes the creation in the directory it happened in.
  auto removeMade = [&]() {
    if (held.get() >= 0) {
      unlinkat(held.get(), leaf.c_str(), 0);
    } else {
      remove(filename.c_str());
    }
  };
  if (file == nullptr) {
    const int error = errno;
    if (error == EEXIST) {
      serr << "Could not create \"" << filename << "\": File already exists." << std::endl;
    } else {
      serr << "Could not create " << filename << ": " << ErrorText(error) << std::endl;
    }
    return false;
  }

  if (filesize > kLargestOffset) {
    serr << "Requested file size for " << filename << " is too large." << std::endl;
    CloseHandle(false);
    removeMade();
    return false;
  }

  if (filesize > 0) {
    errno = 0;
    const unsigned char last = static_cast<unsigned char>(filesize & 0xFF);
    // Flushed at once: a size the file system refuses shows up here, not later.
    if (fseeko(file, static_cast<off_t>(filesize - 1), SEEK_SET) != 0 || fwrite(&last, 1, 1, file) != 1 ||
        fflush(file) != 0) {
      serr << "Could not set end of file of " << filename << ": " << ErrorText(errno) << std::endl;
      CloseHandle(false);
      removeMade();
      return false;
    }
  }

  struct stat made;
  created = fstat(fileno(file), &made) == 0;
  createddevice = created ? uint64_t(made.st_dev) : 0;
  createdinode = created ? uint64_t(made.st_ino) : 0;

  offset = filesize;
  exists = true;
  return true;
}

bool DiskFile::OpenForUpdate() {
  if (file != nullptr) return true;
  int error = EBADF;
  const int fd = created ? open(filename.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      error = errno;
    } else if (!IsRegularFile(st) || uint64_t(st.st_dev) != createddevice || uint64_t(st.st_ino) != createdinode) {
      error = ESTALE;  // something else stands under the name now
    } else {
      file = fdopen(fd, "r+b");
      error = errno;
    }
    if (file == nullptr) close(fd);
  } else if (created) {
    error = errno;
  }
  if (file == nullptr) {
    serr << "Could not open " << filename << " for writing: " << ErrorText(error) << std::endl;
    return false;
  }
  offset = kUnknownOffset;
  return true;
}

bool DiskFile::Open(const std::string& name, uint64_t size) {
  CloseHandle(true);
  filename = name;
  filesize = size;

  if (filesize > kLargestOffset) {
    serr << "File size for " << filename << " is too large." << std::endl;
    errno = 0;
    return false;
  }

  file = OpenForReading(filename);
  if (file == nullptr) return false;

  offset = 0;
  exists = true;
  return true;
}

bool DiskFile::Open(const std::string& name) {
  return Open(name, GetFileSize(name));
}

bool DiskFile::Open() {
  const std::string name = filename;
  return Open(name, GetFileSize(name));
}

bool DiskFile::Read(uint64_t readoffset, void* buffer, size_t length, size_t maxchunk) {
  if (file == nullptr) {
    serr << "Could not read " << length << " bytes from " << filename << " at offset " << readoffset << ": "
         << ErrorText(EBADF) << std::endl;
    return false;
  }
  if (readoffset != offset || offset == kUnknownOffset) {
    if (readoffset > kLargestOffset) {
      serr << "Could not read " << length << " bytes from " << filename << " at offset " << readoffset << std::endl;
      return false;
    }
    if (fseeko(file, static_cast<off_t>(readoffset), SEEK_SET) != 0) {
      const int error = errno;
      offset = kUnknownOffset;
      serr << "Could not read " << length << " bytes from " << filename << " at offset " << readoffset << ": "
           << ErrorText(error) << std::endl;
      return false;
    }
    offset = readoffset;
  }

  unsigned char* at = static_cast<unsigned char*>(buffer);
  size_t remaining = length;
  while (remaining > 0) {
    const size_t want = remaining < maxchunk ? remaining : maxchunk;
    errno = 0;
    if (fread(at, 1, want, file) != want) {
      const int error = errno;
      // Part of the chunk may have been consumed: seek before the next call.
      offset = kUnknownOffset;
      serr << "Could not read " << remaining << " bytes from " << filename << " at offset " << readoffset << ": "
           << ErrorText(error) << std::endl;
      return false;
    }
    offset += want;
    at += want;
    remaining -= want;
  }
  return true;
}

bool DiskFile::ReadAt(uint64_t readoffset, void* buffer, size_t length) const {
  if (file == nullptr) return false;
  const int descriptor = fileno(file);
  unsigned char* at = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    if (readoffset > kLargestOffset) return false;
    const size_t want = std::min<size_t>(length, kMaxChunk);
    const ssize_t got = pread(descriptor, at, want, static_cast<off_t>(readoffset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    readoffset += uint64_t(got);
    length -= size_t(got);
  }
  return true;
}

bool DiskFile::Write(uint64_t writeoffset, const void* buffer, size_t length, size_t maxchunk) {
  if (file == nullptr) {
    serr << "Could not write " << length << " bytes to " << filename << " at offset " << writeoffset << ": "
         << ErrorText(EBADF) << std::endl;
    return false;
  }
  if (writeoffset != offset || offset == kUnknownOffset) {
    if (writeoffset > kLargestOffset) {
      serr << "Could not write " << length << " bytes to " << filename << " at offset " << writeoffset << std::endl;
      return false;
    }
    if (fseeko(file, static_cast<off_t>(writeoffset), SEEK_SET) != 0) {
      const int error = errno;
      offset = kUnknownOffset;
      serr << "Could not write " << length << " bytes to " << filename << " at offset " << writeoffset << ": "
           << ErrorText(error) << std::endl;
      return false;
    }
    offset = writeoffset;
  }

  const unsigned char* at = static_cast<const unsigned char*>(buffer);
  size_t remaining = length;
  while (remaining > 0) {
    const size_t want = remaining < maxchunk ? remaining : maxchunk;
    errno = 0;
    if (fwrite(at, 1, want, file) != want) {
      const int error = errno;
      offset = kUnknownOffset;
      serr << "Could not write " << remaining << " bytes to " << filename << " at offset " << writeoffset << ": "
           << ErrorText(error) << std::endl;
      return false;
    }
    offset += want;
    at += want;
    remaining -= want;
    if (offset > filesize) filesize = offset;
  }
  return true;
}

bool DiskFile::CloseHandle(bool report) {
  if (file == nullptr) return true;
  // fclose flushes what stdio still buffers: a full disk shows up here.
  errno = 0;
  const bool flushed = fflush(file) == 0;
  const int flushError = errno;
  errno = 0;
  const bool closed = fclose(file) == 0;
  const int closeError = errno;
  file = nullptr;
  if (flushed && closed) return true;
  if (report) {
    serr << "Could not close " << filename << ": " << ErrorText(flushed ? closeError : flushError) << std::endl;
  }
  return false;
}

bool DiskFile::Flush() {
  if (file == nullptr) return true;
  errno = 0;
  if (fflush(file) == 0) return true;
  offset = kUnknownOffset;
  serr << "Could not write to " << filename << ": " << ErrorText(errno) << std::endl;
  return false;
}

bool DiskFile::Close() {
  return CloseHandle(true);
}

bool DiskFile::RemoveName() const {
  if (filename.empty()) return false;
  if (within.empty()) return unlink(filename.c_str()) == 0;
  // Kept within a base, only what stands in a checked directory is removed,
  // and of a file this object created only that very file: a directory
  // swapped for a link never leads the removal to another file.
  std::string directory, leaf;
  SplitFilename(filename, directory, leaf);
  const HeldDirectory held = OpenDirectoryWithin(directory, within);
  if (held.get() < 0) return false;
  if (CheckedHook()) CheckedHook()(directory);
  struct stat st;
  if (fstatat(held.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (created && (uint64_t(st.st_dev) != createddevice || uint64_t(st.st_ino) != createdinode)) return false;
  return unlinkat(held.get(), leaf.c_str(), 0) == 0;
}

bool DiskFile::Delete() {
  if (RemoveName()) {
    exists = false;
    return true;
  }
  serr << "Cannot delete " << filename << std::endl;
  return false;
}

bool DiskFile::MoveAside(const std::set<std::string>& reserved) {
  for (unsigned int n = 1; n != 0; ++n) {
    std::vector<char> candidate(filename.size() + 16);
    const int written = snprintf(candidate.data(), candidate.size(), "%s.%u", filename.c_str(), n);
    if (written < 0 || static_cast<size_t>(written) >= candidate.size()) break;
    if (static_cast<size_t>(written) > kLongestBackupName) {
      serr << filename << " pathlength is more than " << kLongestBackupName << "." << std::endl;
      return false;
    }
    const std::string newname(candidate.data(), static_cast<size_t>(written));
    if (reserved.count(GetCanonicalPathname(newname)) != 0) continue;
    // Anything at all under the name, a dangling link included, takes it.
    if (NameTaken(newname)) continue;
    const int error = RenameTo(newname);
    if (error == 0) {
      filename = newname;
      return true;
    }
    // A name taken between the test and the rename: try the next one.
    if (error == EEXIST) continue;
    serr << filename << " cannot be renamed to " << newname << std::endl;
    return false;
  }
  serr << filename << " cannot be renamed." << std::endl;
  return false;
}

int DiskFile::RenameTo(const std::string& newname) const {
  if (within.empty()) return RenameNoReplace(filename, newname);
  std::string fromdirectory, fromleaf, todirectory, toleaf;
  SplitFilename(filename, fromdirectory, fromleaf);
  SplitFilename(newname, todirectory, toleaf);
  const HeldDirectory from = OpenDirectoryWithin(fromdirectory, within);
  const HeldDirectory to = OpenDirectoryWithin(todirectory, within);
  if (from.get() < 0 || to.get() < 0) return EXDEV;
  if (CheckedHook()) CheckedHook()(todirectory);
  return RenameNoReplaceAt(from.get(), fromleaf, to.get(), toleaf);
}

void DiskFile::SetCheckedHook(std::function<void(const std::string&)> hook) {
  CheckedHook() = std::move(hook);
}

bool DiskFile::Rename(const std::string& newname) {
  if (RenameTo(newname) != 0) {
    serr << filename << " cannot be renamed to " << newname << std::endl;
    return false;
  }
  filename = newname;
  return true;
}

bool DiskFile::SetPermissionBits(uint32_t bits) {
  const mode_t mode = static_cast<mode_t>(bits & kPermissionBits);
  int error = 0;
  if (file != nullptr) {
    if (fchmod(fileno(file), mode) != 0) error = errno;
  } else if (!created) {
    error = EBADF;
  } else {
    // Opened only to act on the very file made: never through a link, and
    // not on a file that replaced it under the name.
    const int fd = open(filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      error = errno;
    } else if (!IsRegularFile(st) || uint64_t(st.st_dev) != createddevice || uint64_t(st.st_ino) != createdinode) {
      error = ESTALE;
    } else if (fchmod(fd, mode) != 0) {
      error = errno;
    }
    if (fd >= 0) close(fd);
  }
  if (error == 0) return true;
  serr << "Could not set the permissions of " << filename << ": " << ErrorText(error) << std::endl;
  return false;
}

bool DiskFile::PermissionBits(const std::string& name, uint32_t& bits) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  bits = static_cast<uint32_t>(st.st_mode & kPermissionBits);
  return true;
}

bool DiskFile::FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && IsRegularFile(st);
}

namespace {

DiskFile::EntryKind KindOfStatus(int result, const struct stat& st) {
  if (result != 0) {
    return errno == ENOENT || errno == ENOTDIR ? DiskFile::EntryKind::Missing : DiskFile::EntryKind::Unexaminable;
  }
  if (S_ISLNK(st.st_mode)) return DiskFile::EntryKind::Link;
  return IsRegularFile(st) ? DiskFile::EntryKind::RegularFile : DiskFile::EntryKind::Other;
}

// name lies strictly below the directory base (which ends in '/').
bool IsBelow(const std::string& name, const std::string& base) {
  return !base.empty() && base.back() == '/' && name.size() > base.size() && name.compare(0, base.size(), base) == 0;
}

// Where a directory really is: its deepest existing ancestor with every link
// resolved, followed by the components that do not exist yet (which a
// repair would create as plain directories). Empty when it cannot be told.
std::string RealDirectory(const std::string& directory) {
  std::string existing = directory;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  struct stat entry;
  while (lstat(existing.c_str(), &entry) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::string();
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos) return std::string();
    existing.resize(slash == 0 ? 1 : slash);
  }
  char* resolved = realpath(existing.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string real(resolved);
  free(resolved);
  if (real.back() != '/') real += '/';
  std::string rest = directory.substr(std::min(existing.size(), directory.size()));
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  real += rest;
  if (real.back() != '/') real += '/';
  return real;
}

}  // namespace

DiskFile::EntryKind DiskFile::EntryAt(const std::string& name) {
  struct stat st;
  const int result = lstat(name.c_str(), &st);
  return KindOfStatus(result, st);
}

DiskFile::EntryKind DiskFile::LeadsTo(const std::string& name) {
  struct stat st;
  const int result = stat(name.c_str(), &st);
  return KindOfStatus(result, st);
}

bool DiskFile::Identity(const std::string& name, std::pair<uint64_t, uint64_t>& identity) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool DiskFile::HeldIdentity(std::pair<uint64_t, uint64_t>& identity) const {
  struct stat st;
  if (file != nullptr && fstat(fileno(file), &st) == 0) {
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
  }
  if (!created) return false;
  identity = {createddevice, createdinode};
  return true;
}

bool DiskFile::Place::operator<(const Place& other) const {
  return std::tie(device, inode, rest) < std::tie(other.device, other.inode, other.rest);
}

bool DiskFile::PlaceOf(const std::string& name, Place& place) {
  std::string path = name;
  struct stat st;
  // Up from the entry to the first directory that is there.
  std::string rest;
  for (;;) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    rest = rest.empty() ? path.substr(slash + 1) : path.substr(slash + 1) + "/" + rest;
    path.resize(slash == 0 ? 1 : slash);
    if (stat(path.c_str(), &st) == 0) break;
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  place.device = static_cast<uint64_t>(st.st_dev);
  place.inode = static_cast<uint64_t>(st.st_ino);
  place.rest = rest;
  return true;
}

bool DiskFile::LiesWithin(const std::string& name, const std::string& base) {
  if (!IsBelow(name, base)) return false;
  const std::string realbase = RealDirectory(base);
  const std::string realparent = RealDirectory(name.substr(0, name.rfind('/') + 1));
  return !realbase.empty() && !realparent.empty() && realparent.compare(0, realbase.size(), realbase) == 0;
}

bool DiskFile::NameTaken(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

uint64_t DiskFile::GetFileSize(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && IsRegularFile(st)) {
    return static_cast<uint64_t>(st.st_size);
  }
  return 0;
}

bool DiskFileMap::Insert(std::unique_ptr<DiskFile>& diskfile) {
  if (!diskfile) return false;
  return diskfilemap.emplace(diskfile->FileName(), std::move(diskfile)).second;
}

template <typename Move>
bool DiskFileMap::Rekey(DiskFile* diskfile, Move move) {
  if (diskfile == nullptr) return false;
  auto found = diskfilemap.find(diskfile->FileName());
  // Only an entry that holds this very DiskFile is moved.
  if (found == diskfilemap.end() || found->second.get() != diskfile) return false;
  auto entry = diskfilemap.extract(found);
  const std::string formername = diskfile->FileName();
  const bool moved = move(*diskfile);
  entry.key() = diskfile->FileName();
  auto placed = diskfilemap.insert(std::move(entry));
  if (placed.inserted) return moved;
  // Another entry holds the new name (the callers rule this out): the file
  // goes back to the name it left just now, or, failing that, stays owned
  // here without a key, so that no pointer to it dangles.
  if (diskfile->Rename(formername)) {
    placed.node.key() = formername;
    diskfilemap.insert(std::move(placed.node));
  } else {
    unkeyed.push_back(std::move(placed.node.mapped()));
  }
  return false;
}

bool DiskFileMap::Rename(DiskFile* diskfile, const std::string& newname) {
  if (diskfilemap.count(newname) != 0) return false;
  return Rekey(diskfile, [&](DiskFile& file) { return file.Rename(newname); });
}

bool DiskFileMap::MoveAside(DiskFile* diskfile, const std::set<std::string>& reserved) {
  std::set<std::string> taken = reserved;
  for (const auto& entry : diskfilemap) {
    if (entry.second.get() != diskfile) taken.insert(entry.first);
  }
  return Rekey(diskfile, [&](DiskFile& file) { return file.MoveAside(taken); });
}

void DiskFileMap::Erase(DiskFile* diskfile) {
  if (diskfile == nullptr) return;
  auto found = diskfilemap.find(diskfile->FileName());
  if (found != diskfilemap.end() && found->second.get() == diskfile) diskfilemap.erase(found);
}

DiskFile* DiskFileMap::Find(const std::string& filename) const {
  auto found = diskfilemap.find(filename);
  return found == diskfilemap.end() ? nullptr : found->second.get();
}

uint64_t FileSizeCache::get(const std::string& filename) {
  auto found = cache.find(filename);
  if (found != cache.end()) return found->second;
  const uint64_t size = DiskFile::GetFileSize(filename);
  cache.emplace(filename, size);
  return size;
}
