// Riv2Evederer: the file and block counts after verification, and the report
// of whether repair is needed and possible.
#include "engines/par2/riv2evederer.h"

namespace {

// The most input blocks the Reed-Solomon code of PAR 2.0 can rebuild from.
constexpr uint32_t kMaxRepairableBlocks = 32768;

}  // namespace

// Recounts from zero out of the records' present state, so it can run again: VerifyTargetFiles
// calls it once the rebuilt files have been scanned.
void Riv2Evederer::UpdateVerificationResults() {
  filesok = 0;
  fileswrongname = 0;
  filesdamaged = 0;
  filesmissing = 0;
  availableblocks = 0;
  missingblocks = 0;

  // Without a main packet both limits are 0: the loop is skipped and every data block ends up
  // counted as missing.
  const uint32_t total = mainpacket ? mainpacket->TotalFileCount() : 0;
  const uint32_t recoverable = mainpacket ? mainpacket->RecoverableFileCount() : 0;
  for (uint32_t i = 0; i < total && i < filelist.size(); ++i) {
    const Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile) {
      ++filesmissing;
      continue;
    }
    if (sourcefile->GetCompleteFile()) {
      // The same object in both places means the data lies under its own name. A complete copy
      // elsewhere counts as wrongly named, yet its blocks are just as available.
      if (sourcefile->GetCompleteFile() == sourcefile->GetTargetFile()) {
        ++filesok;
      } else {
        ++fileswrongname;
      }
      // A complete file is credited with its whole block count, without asking where each block
      // was placed. Entries from index recoverable on never add blocks.
      if (i < recoverable) availableblocks += sourcefile->BlockCount();
      continue;
    }
    if (i < recoverable && blocklistsready && sourcefile->HasBlocks()) {
      // Blocks count even when the target does not exist, since a scan may have placed them from
      // another file.
      for (uint32_t k = 0; k < sourcefile->BlockCount(); ++k) {
        if (sourcefile->SourceBlock(k)->IsPlaced()) ++availableblocks;
      }
    }
    if (sourcefile->GetTargetExists()) {
      ++filesdamaged;
    } else {
      ++filesmissing;
    }
  }
  // A file listed twice in the main packet counts twice above; never let
  // the difference wrap.
  missingblocks = availableblocks < datablockcount ? datablockcount - availableblocks : 0;
}

// True means either that nothing needs repair or that repair can go ahead; false means it cannot.
// The noise level changes only what is printed.
bool Riv2Evederer::CheckVerificationResults() {
  const bool quiet = Shows(noise, NoiseLevel::Quiet);
  const bool normal = Shows(noise, NoiseLevel::Normal);

  // The three counters also cover files outside the recoverable ones, so one of those being
  // damaged still leads to the repair report.
  if (RecoverableFilesComplete() && fileswrongname == 0 && filesdamaged == 0 && filesmissing == 0) {
    if (quiet) outstream << "All files are correct, repair is not required." << std::endl;
    return true;
  }

  if (quiet) outstream << "Repair is required." << std::endl;
  if (normal) {
    if (fileswrongname != 0) outstream << fileswrongname << " file(s) have the wrong name." << std::endl;
    if (filesmissing != 0) outstream << filesmissing << " file(s) are missing." << std::endl;
    if (filesdamaged != 0) outstream << filesdamaged << " file(s) exist but are damaged." << std::endl;
    if (filesok != 0) outstream << filesok << " file(s) are ok." << std::endl;
    outstream << "You have " << availableblocks << " out of " << datablockcount << " data blocks available."
              << std::endl;
    if (!recoveryslices.empty()) {
      outstream << "You have " << recoveryslices.size() << " recovery blocks available." << std::endl;
    }
  }

  const uint64_t held = recoveryslices.size();
  const uint64_t missing = missingblocks;
  // Equality is enough. With 3 held and 5 missing, 2 more are asked for; testing this first keeps
  // the unsigned held - missing below from wrapping.
  if (held < missing) {
    if (quiet) {
      outstream << "Repair is not possible." << std::endl;
      outstream << "You need " << missing - held << " more recovery blocks to be able to repair." << std::endl;
    }
    return false;
  }
  // With no block missing, as when files only need renaming, the limit does not apply.
  if (missing > 0 && datablockcount > kMaxRepairableBlocks) {
    // The recovery blocks cannot rebuild a set of more input blocks; say so
    // before anything is renamed or created.
    if (quiet) {
      outstream << "Repair is not possible." << std::endl;
      outstream << "The set has " << datablockcount << " data blocks; at most " << kMaxRepairableBlocks
                << " can be repaired." << std::endl;
    }
    return false;
  }

  if (quiet) outstream << "Repair is possible." << std::endl;
  if (normal) {
    if (held > missing) outstream << "You have an excess of " << held - missing << " recovery blocks." << std::endl;
    if (missing > 0) {
      outstream << missing << " recovery blocks will be used to repair." << std::endl;
    } else if (held > 0) {
      outstream << "None of the recovery blocks will be used for the repair." << std::endl;
    }
  }
  return true;
}
