// TEMPORARY: stand-ins for the repair phases of Riv2Evederer so that the tree
// links while the repair steps are being written. The author of
// riv2evederer_repair.cpp deletes this whole file in the commit that adds
// the real definitions (RemoveBackupFiles and RemoveParFiles below are
// complete and may be moved over as they stand).
//
// Notes for the repair steps, from the verification side:
// - diskfiles is keyed by canonical name (Riv2Evederer::CanonicalName); the
//   base path is canonical, so TargetFileName() normally is too, but create
//   and insert target files under CanonicalName(TargetFileName()).
// - Process decides "complete" with RecoverableFilesComplete() (the record's
//   complete file is its own target file), not with filesok, so a renamed
//   copy counts once its target file is set to the renamed DiskFile.
// - recoveryslices is keyed by the exponent modulo 65535 (below 65535), so
//   its keys are the 16-bit exponents to hand to the matrix.
// - WriteProgress/Permille never divide by a total of 0.
#include "engines/riv2evederer.h"

bool Riv2Evederer::RenameTargetFiles() {
  errstream << "Repair is not available in this build." << std::endl;
  return false;
}

bool Riv2Evederer::CreateTargetFiles() { return false; }

bool Riv2Evederer::DeleteIncompleteTargetFiles() { return true; }

bool Riv2Evederer::ComputeRSmatrix() { return false; }

void Riv2Evederer::RecoveryMatrixProgress(uint16_t, uint16_t, bool&, uint32_t&) {}

bool Riv2Evederer::AllocateBuffers(uint64_t) { return true; }

bool Riv2Evederer::ProcessData(uint64_t, uint64_t) { return false; }

bool Riv2Evederer::VerifyTargetFiles(const std::string&) { return false; }

void Riv2Evederer::VerifyTargetFileTask(Riv2EvedererSourceFile*, const std::string&, std::mutex&,
                                        std::atomic<bool>& result) {
  result = false;
}

bool Riv2Evederer::RemoveBackupFiles() {
  if (Shows(NoiseLevel::Quiet) && !backupfiles.empty()) outstream << std::endl << "Purge backup files." << std::endl;
  for (DiskFile* diskfile : backupfiles) {
    std::string path;
    std::string name;
    DiskFile::SplitFilename(diskfile->FileName(), path, name);
    if (Shows(NoiseLevel::Quiet)) outstream << "Remove \"" << name << "\"." << std::endl;
    diskfile->Close();
    diskfile->Delete();
  }
  return true;
}

bool Riv2Evederer::RemoveParFiles() {
  if (Shows(NoiseLevel::Quiet) && !parfilenames.empty()) outstream << std::endl << "Purge par files." << std::endl;
  for (const std::string& filename : parfilenames) {
    DiskFile diskfile(outstream, errstream);
    if (!diskfile.Open(filename)) continue;
    std::string path;
    std::string name;
    DiskFile::SplitFilename(filename, path, name);
    if (Shows(NoiseLevel::Quiet)) outstream << "Remove \"" << name << "\"." << std::endl;
    diskfile.Close();
    diskfile.Delete();
  }
  return true;
}
