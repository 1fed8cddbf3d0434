// Riv2Evederer: construction, destruction and the order of the phases.
#include "engines/par2/riv2evederer.h"

#include <algorithm>
#include <climits>
#include <new>
#include <thread>

#include "engines/complete_run.h"
#include "hasher/hasher.h"

// Static, so the value Process stores applies to every instance in the program; 2 holds until the
// first Process call.
uint32_t Riv2Evederer::filethreads = 2;

Riv2Evederer::Riv2Evederer(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel)
    : outstream(sout), errstream(serr), noise(noiselevel) {
  setup_hasher();
}

Riv2Evederer::~Riv2Evederer() {
  // Stop the back end's threads (which may still refer to the block buffer
  // after a failed pass) before anything is released. PAR2Proc::deinit
  // reaches only the back ends its init registered; this engine's one back
  // end is stopped directly, so that it stops whether init ran or not.
  cpubackend._deinit();
  blockbuffer.reset();
  recoveryslices.clear();
  filesbyid.clear();
  mainpacket.reset();
  creatorpacket.reset();
}

bool Riv2Evederer::TargetFileNameLess(const Riv2EvedererSourceFile* a, const Riv2EvedererSourceFile* b) {
  return a->TargetFileName() < b->TargetFileName();
}

std::string Riv2Evederer::RelativeDisplayName(const std::string& filename, const std::string& base) {
  std::string relative;
  DiskFile::SplitRelativeFilename(filename, base, relative);
  return relative;
}

std::string Riv2Evederer::CanonicalName(const std::string& filename) {
  return DiskFile::GetCanonicalPathname(filename);
}

// Compares pointers: a record passes only when its complete copy and its target are the same
// DiskFile, so a correct copy under another name still counts as incomplete. Entries past the
// recoverable count are not looked at: with 3 recoverable files in a list of 5, entries 3 and 4
// cannot change the answer.
bool Riv2Evederer::RecoverableFilesComplete() const {
  if (!mainpacket) return false;
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  if (filelist.size() < recoverable) return false;
  for (uint32_t i = 0; i < recoverable; ++i) {
    const Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile) return false;
    const DiskFile* complete = sourcefile->GetCompleteFile();
    if (!complete || complete != sourcefile->GetTargetFile()) return false;
    if (!StillTheFileScanned(complete)) return false;
  }
  return true;
}

// Stores the options the phases read, then runs ProcessSteps. Running out of memory becomes a
// result code and falls through to the rollback at the end; other exceptions roll back in their
// handler and go on to the caller.
ResultCode Riv2Evederer::Process(uint64_t memorylimit, const std::string& basepathname, uint32_t nthreads,
                                 uint32_t filethreadcount, std::string parfilename,
                                 const std::vector<std::string>& extrafilenames, bool repair, bool purge, bool skipdata,
                                 uint64_t skipleawaybytes) {
  ResultCode result = ResultCode::Ok;
  try {
    filethreads = filethreadcount;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    loadthreads = nthreads != 0 ? nthreads : std::max(1u, std::thread::hardware_concurrency());
    dataskipping = skipdata;
    skipleaway = skipleawaybytes;
    result = ProcessSteps(memorylimit, basepathname, nthreads, parfilename, extrafilenames, repair, purge);
  } catch (const std::bad_alloc&) {
    errstream << "Out of memory." << std::endl;
    result = ResultCode::OutOfMemory;
  } catch (...) {
    // Reported by the entry function; the files are put back first.
    if (repairstarted) RollBackRepair();
    throw;
  }
  // The one point where a repair that failed after it began to change
  // names is undone.
  if (repairstarted) RollBackRepair();
  return result;
}

// Each phase works on what the earlier ones stored in the members, so their order is fixed. The
// run ends early when critical data is missing, nothing needs repair or no repair was asked for;
// until RepairSteps runs, repairstarted is unset and Process has nothing to undo.
ResultCode Riv2Evederer::ProcessSteps(uint64_t memorylimit, const std::string& basepathname, uint32_t nthreads,
                                      const std::string& parfilename, const std::vector<std::string>& extrafilenames,
                                      bool repair, bool purge) {
  // Target names are built on the base path: in canonical form they are
  // the names the files are known by.
  basepath = CanonicalName(basepathname);
  // The slash belongs to the prefix that RelativeDisplayName cuts off; an empty path stays empty,
  // since a slash alone would mean the root directory.
  if (!basepath.empty() && basepath.back() != '/') basepath += '/';
  // A copy, because VerifySourceFiles and AddBackupsOfIncompleteFiles take the list by reference
  // to add to it.
  std::vector<std::string> extrafiles = extrafilenames;

  std::string name;
  DiskFile::SplitFilename(parfilename, pardirectory, name);
  parfilenames.push_back(parfilename);

  LoadPacketsFromFile(pardirectory + name);
  LoadPacketsFromOtherFiles(parfilename);
  LoadPacketsFromExtraFiles(extrafiles);
  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl;

  if (!CheckPacketConsistency(extrafiles)) return ResultCode::MissingCriticalData;

  CreateSourceFileList();
  if (!AllocateSourceBlocks()) return ResultCode::OutOfMemory;
  PrepareVerificationHashTable();
  ComputeWindowTable();

  if (!VerifySourceFiles(basepath, extrafiles)) return ResultCode::IoFailure;
  // Must follow the check of the targets, which shows the incomplete ones, and precede the scan of
  // the extra files, which then covers the backups too.
  AddBackupsOfIncompleteFiles(extrafiles);
  if (!RecoverableFilesComplete()) VerifyExtraFiles(extrafiles, basepath);

  UpdateVerificationResults();
  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;

  if (!CheckVerificationResults()) return ResultCode::CannotRepair;

  if (RecoverableFilesComplete()) return EndCompleteRun(purge);

  if (!repair) return ResultCode::CanRepair;
  return RepairSteps(memorylimit, nthreads, purge);
}

ResultCode Riv2Evederer::RepairSteps(uint64_t memorylimit, uint32_t nthreads, bool purge) {
  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;
  // Set before the first rename, so that a rename pass that fails halfway is undone by Process.
  repairstarted = true;
  if (!RenameTargetFiles()) return ResultCode::IoFailure;
  // Renaming alone can complete the set, and then no matrix or buffers are needed.
  if (RecoverableFilesComplete()) return EndCompleteRun(purge);

  if (!CreateTargetFiles()) return ResultCode::IoFailure;
  if (nthreads != 0) recmatrix.numThreads = nthreads;
  if (!ComputeRSmatrix()) return ResultCode::IoFailure;

  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl;
  AllocateBuffers(memorylimit);
  const ResultCode started = StartProcessing(nthreads);
  if (started != ResultCode::Ok) return started;

  PrepareRebuiltChecks();
  processedbytes = 0;
  bytestoprocess = blocksize * datablockcount;
  // Each pass handles the same byte range of every block. With blocksize 1000 and chunksize 400
  // the passes start at 0, 400 and 800 and take 400, 400 and 200 bytes; the processor is told each
  // length first because the last may be shorter.
  for (uint64_t offset = 0; offset < blocksize;) {
    const uint64_t length = std::min(blocksize - offset, chunksize);
    if (!processor.setCurrentSliceSize(length)) return ResultCode::OutOfMemory;
    if (!ProcessData(offset, length)) return ResultCode::IoFailure;
    offset += length;
  }

  if (Shows(noise, NoiseLevel::Quiet)) outstream << std::endl << "Verifying repaired files:" << std::endl << std::endl;
  if (!VerifyTargetFiles(basepath)) return ResultCode::IoFailure;
  RunRepairedFilesVerifiedHook();
  if (!RecoverableFilesComplete()) {
    errstream << "Repair Failed." << std::endl;
    // Rebuilt data that does not verify must not stand under a target's
    // name, nor the originals stay only under backup names.
    RollBackRepair(true);
    return ResultCode::RepairUnsuccessful;
  }
  return EndCompleteRun(purge);
}

ResultCode Riv2Evederer::StartProcessing(uint32_t nthreads) {
  processor.setMessageStream(&errstream);
  if (!processor.init(chunksize, {PAR2ProcBackendAlloc{&cpubackend, 0, chunksize}})) return ResultCode::InternalError;
  // Clamped so that the cast to int cannot turn a huge count negative; for 0 the back end's own
  // count is left alone.
  if (nthreads != 0) cpubackend.setNumThreads(static_cast<int>(std::min<uint32_t>(nthreads, INT_MAX)));
  // A count below 12 is passed as the grouping itself, otherwise 0: 5 blocks give 5, 12 give 0.
  const uint32_t grouping = datablockcount < 12 ? datablockcount : 0;
  if (!cpubackend.init(GF16_AUTO, grouping, 0) || !processor.setRecoverySlices(missingblocks, nullptr)) {
    return ResultCode::OutOfMemory;
  }

  if (Shows(noise, NoiseLevel::Verbose)) {
    outstream << "Multiply method: " << (cpubackend.methodInfo() ? cpubackend.methodInfo()->name : "") << std::endl;
  }
  if (Shows(noise, NoiseLevel::Debug)) {
    outstream << "[DEBUG] Compute tile size: " << cpubackend.getChunkLen() << std::endl;
    outstream << "[DEBUG] Compute block grouping: " << cpubackend.getInputGrouping() << std::endl;
  }
  if (Shows(noise, NoiseLevel::Verbose)) outstream << std::endl;
  return ResultCode::Ok;
}

// The leading :: picks the free function; without it the name would find this member. The callback
// removes the backups before the recovery files, and only runs if that function calls it.
ResultCode Riv2Evederer::EndCompleteRun(bool purge) {
  return ::EndCompleteRun(repairstarted, purge, outstream, noise, [this] {
    RemoveBackupFiles();
    RemoveParFiles();
  });
}
