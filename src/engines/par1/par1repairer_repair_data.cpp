// Par1Repairer: rebuilding the missing files: the Reed-Solomon matrix, the
// pass size and the passes over the data on the calling thread.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "common/progress.h"
#include "engines/par1/par1repairer.h"

// The number of bytes of each file handled per pass, chosen so that one buffer per output stays
// within the limit. For 1000 bytes, 3 outputs and a limit of 1000, the share is 333, cut to a
// multiple of 4: 332, so the file needs four passes. The share is at least 4 even under a smaller
// limit, because a pass of 0 bytes would get nowhere. The product is taken in 128 bits, as it can
// exceed 64.
uint64_t Par1PassSize(uint64_t largestfilesize, uint64_t outputs, uint64_t memorylimit) {
  if (outputs == 0 || static_cast<unsigned __int128>(largestfilesize) * outputs <= memorylimit) return largestfilesize;
  const uint64_t share = std::max<uint64_t>((memorylimit / outputs) & ~uint64_t(3), 4);
  return std::min(share, largestfilesize);
}

// Fills computeinputs in the column order of the matrix: the files with data in list order, then
// the recovery volumes in the order their rows are added. ProcessData uses the index of an input
// as its column, so both orders must change together. copytargets runs parallel to computeinputs,
// with null where nothing is copied.
bool Par1Repairer::ComputeRSmatrix() {
  std::vector<bool> present;
  computeinputs.clear();
  rebuildtargets.clear();
  copytargets.clear();
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->HasData()) {
      if (!sourcefile->SourceBlock()->Open()) return false;
      present.push_back(true);
      computeinputs.push_back(sourcefile->SourceBlock());
      // Created by the repair: it is written as a copy of the file it reads.
      const bool copied =
          sourcefile->GetCompleteFile() == nullptr && sourcefile->TargetBlock()->GetDiskFile() != nullptr;
      copytargets.push_back(copied ? sourcefile->TargetBlock() : nullptr);
    } else {
      // A file without a usable name is rebuilt too (the equations need
      // every missing input), but has nowhere to be written.
      present.push_back(false);
      rebuildtargets.push_back(sourcefile->TargetBlock());
    }
  }
  reedsolomon.SetInput(present, outstream, errstream);
  for (const auto& volume : volumeblocks) {
    // One volume stands in for each file without data: of 5 files with 2 missing, the loop stops
    // after 2 volumes. If the volumes run out first, BuildMatrix finds too few rows and fails.
    if (computeinputs.size() >= protectedfiles.size()) break;
    if (!volume.second->Open()) return false;
    computeinputs.push_back(volume.second.get());
    copytargets.push_back(nullptr);
    reedsolomon.AddRecoveryRow(true, static_cast<uint16_t>(volume.first));
  }
  // BuildMatrix treats zero outputs as an error, and copies need no coefficients.
  if (rebuildtargets.empty()) return true;
  return reedsolomon.BuildMatrix(noise, outstream, errstream);
}

uint64_t Par1Repairer::PassSpan() const {
  // Without a rebuild the passes need to reach just the end of the longest copy; 0 means there is
  // nothing to copy either.
  if (!rebuildtargets.empty()) return largestfilesize;
  uint64_t span = 0;
  for (const DataBlock* copy : copytargets) {
    if (copy != nullptr) span = std::max(span, copy->GetLength());
  }
  return span;
}

bool Par1Repairer::AllocateBuffers(uint64_t memorylimit) {
  const uint64_t outputs = rebuildtargets.size();
  // Copies alone pass through the input buffer: held to the limit like one output.
  chunksize = Par1PassSize(PassSpan(), std::max<uint64_t>(outputs, 1), memorylimit);
  // Keeps the rounding below from wrapping around. A chunk of 10 bytes gets a stride of 12, so
  // output 1 starts at byte 12.
  if (chunksize > SIZE_MAX - 3) return false;
  outputstride = (chunksize + 3) & ~uint64_t(3);
  if (static_cast<unsigned __int128>(outputstride) * outputs > SIZE_MAX) return false;
  try {
    inputchunk.assign(static_cast<size_t>(chunksize), 0);
    outputchunks.assign(static_cast<size_t>(outputstride * outputs), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Par1Repairer::WriteRepairProgress(unsigned __int128 before) {
  WriteProgressLine(outstream, "Repairing: ", before, processedbytes, bytestoprocess);
}

bool Par1Repairer::ProcessData(uint64_t blockoffset, uint64_t blocklength) {
  // InternalProcess XORs into these buffers, so results left from the previous pass would spoil
  // this one.
  std::fill(outputchunks.begin(), outputchunks.end(), 0);
  const size_t length = static_cast<size_t>(blocklength);
  uint64_t totalwritten = 0;
  for (size_t input = 0; input < computeinputs.size(); input++) {
    DataBlock* const copy = copytargets[input];
    if (rebuildtargets.empty() && copy == nullptr) continue;
    if (!computeinputs[input]->ReadData(blockoffset, blocklength, inputchunk.data())) return false;
    if (copy != nullptr) {
      uint64_t written = 0;
      if (!copy->WriteData(blockoffset, blocklength, inputchunk.data(), written)) return false;
      totalwritten += written;
    }
    for (size_t output = 0; output < rebuildtargets.size(); output++) {
      const Galois8 coefficient = reedsolomon.Coefficient(static_cast<uint32_t>(output), static_cast<uint32_t>(input));
      if (coefficient != Galois8(0)) {
        reedsolomon.InternalProcess(coefficient, length, inputchunk.data(),
                                    outputchunks.data() + output * outputstride);
      }
      if (Shows(noise, NoiseLevel::Normal)) {
        const unsigned __int128 before = processedbytes;
        processedbytes += blocklength;
        WriteRepairProgress(before);
      }
    }
  }

  if (Shows(noise, NoiseLevel::Normal)) outstream << "Writing recovered data\r" << std::flush;
  // An output holds valid data only after the contribution of the last input, so these writes have
  // to wait for the loop above, while copies are written as they are read.
  for (size_t output = 0; output < rebuildtargets.size(); output++) {
    DataBlock* block = rebuildtargets[output];
    if (block->GetDiskFile() == nullptr) continue;
    uint64_t written = 0;
    if (!block->WriteData(blockoffset, blocklength, outputchunks.data() + output * outputstride, written)) return false;
    totalwritten += written;
  }
  if (Shows(noise, NoiseLevel::Normal)) outstream << "Wrote " << totalwritten << " bytes to disk" << std::endl;
  return true;
}
