// Par1Repairer: construction, the run as a whole (Process and its steps) and
// the helpers every phase shares.
#include "engines/par1/par1repairer.h"

#include <string>
#include <utility>

#include "engines/complete_run.h"
#include "hasher/hasher.h"

// The product table covers all pairs of field elements, Galois8::Count squared entries. It is
// built once here, and ownership passes to reedsolomon, so the local pointer is empty afterwards.
Par1Repairer::Par1Repairer(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel)
    : outstream(sout), errstream(serr), noise(noiselevel) {
  std::unique_ptr<unsigned char[]> producttable(new unsigned char[Galois8::Count * Galois8::Count]);
  BuildGalois8ProductTable(producttable.get());
  reedsolomon.SetProductTable(std::move(producttable));
  setup_hasher();
}

Par1Repairer::~Par1Repairer() = default;

// A step that fails after names have begun to change can simply return or throw: while
// repairstarted is set, both ways out undo the repair here.
ResultCode Par1Repairer::Process(uint64_t memorylimit, uint32_t /*threads*/, std::string parfilename,
                                 const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  try {
    const ResultCode result = ProcessSteps(memorylimit, parfilename, extrafiles, repair, purge);
    if (repairstarted) RollBackRepair();
    return result;
  } catch (...) {
    // Reported by the entry function; the files are put back first.
    if (repairstarted) RollBackRepair();
    throw;
  }
}

ResultCode Par1Repairer::ProcessSteps(uint64_t memorylimit, const std::string& parfilename,
                                      const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  // Every file is known by its absolute name, so that a file reached under
  // two forms of its name is still one file.
  const std::string canonicalname = DiskFile::GetCanonicalPathname(parfilename);
  std::string name;
  DiskFile::SplitFilename(canonicalname, pardirectory, name);
  // The named file goes first, so if it passes its checks its list becomes the set's, and files
  // loaded later must carry the same bytes. pardirectory has to be set by then, because
  // ParseFileList hands it to every record it makes.
  LoadRecoveryFile(pardirectory + name);
  LoadOtherRecoveryFiles(canonicalname);
  LoadExtraRecoveryFiles(extrafiles);

  // haslist decides here, not the loaders' results: LoadRecoveryFile returns true even for a file
  // it skipped or rejected.
  if (!haslist) {
    errstream << "No file list could be loaded from the recovery files." << std::endl;
    return ResultCode::MissingCriticalData;
  }

  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl << "Verifying source files:" << std::endl << std::endl;
  if (!VerifySourceFiles()) return ResultCode::IoFailure;

  std::vector<std::string> scanfiles = extrafiles;
  AddBackupsOfIncompleteFiles(scanfiles);
  if (filesok < protectedfiles.size()) {
    if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl << "Scanning extra files:" << std::endl << std::endl;
    VerifyExtraFiles(scanfiles);
  }

  UpdateVerificationResults();
  // Must precede the check of the results, since a file copied from an identical one uses up no
  // recovery volume.
  filesserved = ServeIdenticalFiles();
  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;
  if (!CheckVerificationResults()) return ResultCode::CannotRepair;

  if (AllFilesComplete()) return EndCompleteRun(purge);
  if (!repair) return ResultCode::CanRepair;

  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;
  // Runs before repairstarted is set, so a taken name ends the run with no rename to undo.
  if (!CheckTargetNamesFree()) return ResultCode::IoFailure;
  // From here a failed repair is undone when Process returns.
  repairstarted = true;
  if (!RenameTargetFiles()) return ResultCode::IoFailure;

  // Renaming complete copies into place raises filesok, so a set that only had misnamed files
  // needs no matrix and no passes.
  if (!AllFilesComplete()) {
    if (!CreateTargetFiles()) return ResultCode::IoFailure;
    if (!ComputeRSmatrix()) return ResultCode::IoFailure;
    if (!AllocateBuffers(memorylimit)) {
      errstream << "Could not allocate buffer memory." << std::endl;
      return ResultCode::OutOfMemory;
    }
    if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;

    processedbytes = 0;
    const uint64_t span = PassSpan();
    // The cast comes first so that the whole product is formed in 128 bits: a span of 2^50 bytes
    // with 100 targets and 200 files already exceeds 64 bits.
    bytestoprocess = static_cast<unsigned __int128>(span) * rebuildtargets.size() * protectedfiles.size();
    for (uint64_t offset = 0; offset < span;) {
      // The last pass is cut to what remains: a span of 10 with a chunksize of 4 gives passes of
      // 4, 4 and 2. The loop ends only if chunksize is not 0.
      const uint64_t length = std::min(chunksize, span - offset);
      if (!ProcessData(offset, length)) return ResultCode::IoFailure;
      offset += length;
    }

    if (Shows(noise, NoiseLevel::Quiet))
      outstream << std::endl << "Verifying repaired files:" << std::endl << std::endl;
    if (!VerifyTargetFiles()) return ResultCode::IoFailure;
  }

  CheckCompleteFilesInPlace();
  if (!AllFilesComplete()) {
    errstream << "Repair Failed." << std::endl;
    // Rebuilt data that does not verify must not stand under a target's
    // name, nor the originals stay only under backup names.
    RollBackRepair(true);
    return ResultCode::RepairUnsuccessful;
  }
  return EndCompleteRun(purge);
}

ResultCode Par1Repairer::EndCompleteRun(bool purge) {
  // The leading :: picks the free function, as the plain name would find this method. Deleting
  // backups and recovery files is handed over as a callback.
  return ::EndCompleteRun(repairstarted, purge, outstream, noise, [this] {
    RemoveBackupFiles();
    RemoveParFiles();
  });
}

std::string Par1Repairer::NameOnly(const std::string& filename) {
  std::string directory, name;
  DiskFile::SplitFilename(filename, directory, name);
  return name;
}

// A path that cannot be examined counts as Missing, so LoadRecoveryFile passes over it without
// opening it.
Par1Repairer::PathKind Par1Repairer::KindOf(const std::string& filename) {
  switch (DiskFile::LeadsTo(filename)) {
    case DiskFile::EntryKind::RegularFile:
      return PathKind::RegularFile;
    case DiskFile::EntryKind::Missing:
    case DiskFile::EntryKind::Unexaminable:
      return PathKind::Missing;
    default:
      return PathKind::Other;
  }
}

void Par1Repairer::RememberFile(const std::string& filename) {
  std::pair<uint64_t, uint64_t> identity;
  if (DiskFile::Identity(filename, identity)) knownfiles.insert(identity);
}

// Comparing device and inode also recognises hard links. A file whose identity cannot be read
// counts as unknown.
bool Par1Repairer::KnownFile(const std::string& filename) const {
  std::pair<uint64_t, uint64_t> identity;
  return DiskFile::Identity(filename, identity) && knownfiles.count(identity) != 0;
}

// Also true for a set without protected files, where both sides are 0.
bool Par1Repairer::AllFilesComplete() const {
  return filesok == protectedfiles.size();
}
