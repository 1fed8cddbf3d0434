/*
 * Generates the fixture files from fixed seeds and keeps the temporary folder tree in which the
 * engines run. The file lists build on each other: the PAR 1.0 list is the original with one byte
 * changed, and the PAR 2.0 list is that one without its last file. The tree outlives a single run,
 * so Reset has to come before each one, with a Snapshot on either side of RunInWorkFolder to show
 * what changed. Nothing here empties the working folder; a file left there is fatal in
 * CheckNothingOutside.
 */
#include "fuzz_sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string PseudoRandomBytes(uint32_t seed, size_t length) {
  std::string bytes(length, '\0');
  // A xorshift state of zero stays zero, so the low bit is forced on. The output must stay the
  // same for a given seed, since the seed recovery sets describe these exact bytes.
  uint32_t state = seed | 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<FixtureFile> OriginalDataFiles() {
  // With 512-byte blocks: 6, 3 and 2 blocks, the last block of each partial.
  return {{"alpha.dat", PseudoRandomBytes(1, 3000)},
          {"beta.dat", PseudoRandomBytes(2, 1500)},
          {"gamma.dat", PseudoRandomBytes(3, 700)}};
}

std::vector<FixtureFile> DataFilesForPar1Runs() {
  std::vector<FixtureFile> files = OriginalDataFiles();
  // Index 1 is beta.dat, and byte 700 lies in its second 512-byte block (512 to 1023). XOR with a
  // non-zero value is certain to change the byte.
  files[1].bytes[700] = static_cast<char>(files[1].bytes[700] ^ 0x5a);
  return files;
}

std::vector<FixtureFile> DataFilesForPar2Runs() {
  std::vector<FixtureFile> files = DataFilesForPar1Runs();
  // Drops gamma.dat, which has to stay last in the list: its 2 blocks and the damaged one in
  // beta.dat make the three to rebuild.
  files.pop_back();
  return files;
}

void FuzzFailure(const std::string& message) {
  std::fprintf(stderr, "fuzz harness: %s\n", message.c_str());
  std::abort();
}

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/par2-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) FuzzFailure("cannot create the scratch folder " + pattern);
  // mkdtemp has replaced the X's in place, so pattern now holds the real path.
  root_ = pattern;
  data_ = root_ + "/data/";
  work_ = root_ + "/work";
  fs::create_directory(data_);
  fs::create_directory(work_);
}

int Sandbox::RunInWorkFolder(const std::function<int()>& engine) const {
  // Holding the old directory open lets fchdir return to it without knowing its path.
  const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous < 0 || chdir(work_.c_str()) != 0) FuzzFailure("cannot enter " + work_);
  const int result = engine();
  if (fchdir(previous) != 0) FuzzFailure("cannot return to the previous current directory");
  close(previous);
  return result;
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void Sandbox::Reset(const std::vector<FixtureFile>& files) const {
  // Said apart from a changed file: a folder removed from outside the run
  // would otherwise show as a verification that changed its files.
  if (!fs::is_directory(data_)) FuzzFailure("the data folder " + data_ + " is gone");
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(data_, error)) {
    // A run can leave an entry without owner permissions, which could stop remove_all from
    // emptying a folder. With nofollow a link's target keeps its mode. An error here is
    // overwritten by remove_all, whose result is the one that counts.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
    fs::remove_all(entry.path(), error);
    if (error) FuzzFailure("cannot empty the data folder: " + error.message());
  }
  for (const FixtureFile& file : files) {
    std::ofstream out(data_ + file.name, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) FuzzFailure("cannot write " + data_ + file.name);
  }
}

std::map<std::string, std::string> Sandbox::Snapshot() const {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data_)) {
    const std::string name = fs::relative(entry.path(), data_).string();
    // Does not follow links, so a link is recorded by its target and not by the contents behind
    // it.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "<link>" + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "<dir>";
    } else {
      entries[name] = ReadWholeFile(entry.path());
    }
  }
  return entries;
}

void Sandbox::CheckNothingOutside() const {
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name != "data" && name != "work") FuzzFailure("the run wrote outside the data folder: " + name);
  }
  if (!fs::is_empty(work_)) FuzzFailure("the run wrote into the working folder " + work_);
}
