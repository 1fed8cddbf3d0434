// Par1Repairer: the file counts after verification, and the report of
// whether repair is needed and possible.
#include <algorithm>

#include "engines/par1/par1repairer.h"

// Counts from zero on each call, so it can be repeated after any change to the records. A complete
// copy outweighs the state of the target: a damaged file whose data was found under another name
// counts as wrongly named, not as damaged.
void Par1Repairer::UpdateVerificationResults() {
  filesok = fileswrongname = filesdamaged = filesmissing = 0;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetCompleteFile() != nullptr) {
      // A file without a usable name can only be present as a copy found
      // among the extra files; it then serves the repair as it is.
      if (sourcefile->GetCompleteFile() == sourcefile->GetTargetFile() || !sourcefile->HasUsableName()) {
        filesok++;
      } else {
        fileswrongname++;
      }
    } else if (sourcefile->GetTargetExists()) {
      filesdamaged++;
    } else {
      filesmissing++;
    }
  }
}

// Gives records without a complete copy the data of a record with equal size and hashes.
// SetIdenticalFile leaves the complete file null, so a served record still counts as missing or
// damaged and cannot itself become the source for another one.
uint32_t Par1Repairer::ServeIdenticalFiles() {
  uint32_t served = 0;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetCompleteFile() != nullptr || !sourcefile->HasUsableName()) continue;
    for (const auto& present : protectedfiles) {
      if (present->GetCompleteFile() == nullptr || present->FileSize() != sourcefile->FileSize() ||
          present->HashFull() != sourcefile->HashFull() ||
          (!skip16kcheck && present->Hash16k() != sourcefile->Hash16k())) {
        continue;
      }
      sourcefile->SetIdenticalFile(present->GetCompleteFile());
      ++served;
      break;
    }
  }
  return served;
}

// Returns true both when nothing has to be done and when the repair can succeed; false means too
// few recovery files.
bool Par1Repairer::CheckVerificationResults() {
  const uint64_t volumes = volumeblocks.size();
  // A file identical to one present is copied from it, not rebuilt.
  const uint64_t incomplete = uint64_t(filesmissing) + filesdamaged;
  // Each file left after the served ones costs one volume. With 2 missing, 1 damaged and 1 served,
  // 2 are needed, and a single volume leaves the user 1 short. The minimum keeps the unsigned
  // subtraction from wrapping.
  const uint64_t needed = incomplete - std::min<uint64_t>(filesserved, incomplete);
  if (AllFilesComplete() && fileswrongname == 0 && filesdamaged == 0 && filesmissing == 0) {
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "All files are correct, repair is not required." << std::endl;
    return true;
  }
  if (Shows(noise, NoiseLevel::Quiet)) outstream << "Repair is required." << std::endl;
  if (Shows(noise, NoiseLevel::Normal)) {
    if (fileswrongname != 0) outstream << fileswrongname << " file(s) have the wrong name." << std::endl;
    if (filesmissing != 0) outstream << filesmissing << " file(s) are missing." << std::endl;
    if (filesdamaged != 0) outstream << filesdamaged << " file(s) exist but are damaged." << std::endl;
    if (filesok != 0) outstream << filesok << " file(s) are ok." << std::endl;
  }
  if (volumes < needed) {
    if (Shows(noise, NoiseLevel::Quiet)) {
      outstream << "Repair is not possible." << std::endl;
      outstream << "You need " << needed - volumes << " more recovery files to be able to repair." << std::endl;
    }
    return false;
  }
  if (Shows(noise, NoiseLevel::Quiet)) outstream << "Repair is possible." << std::endl;
  if (Shows(noise, NoiseLevel::Normal)) {
    if (needed < volumes) outstream << "You have an excess of " << volumes - needed << " recovery files." << std::endl;
    // Zero is possible here when files merely have to be renamed or copied.
    if (needed != 0) {
      outstream << needed << " recovery files will be used to repair." << std::endl;
    } else if (volumes != 0) {
      outstream << "None of the recovery files will be used for the repair." << std::endl;
    }
  }
  return true;
}
