// Riv2Evederer: sorting the source blocks into present and missing, and the
// inverted Reed-Solomon matrix that rebuilds the missing ones from the present
// blocks and the recovery blocks.
#include <iomanip>

#include "common/progress.h"
#include "engines/par2/riv2evederer.h"

namespace {

// The inverter takes at most this many inputs and exponents.
constexpr uint32_t kMaxMatrixInputs = 32768;
constexpr size_t kMaxMatrixExponents = 65535;

void ComputationError(std::ostream& errstream) {
  errstream << "RS computation error (this may be fixable with more recovery blocks)." << std::endl;
}

}  // namespace

bool Riv2Evederer::ComputeRSmatrix() {
  computeinputs.clear();
  copytargets.clear();
  rebuildtargets.clear();

  // The same presence test that counted the blocks decides here; the counts
  // follow the lists, so the lists and the matrix always agree.
  std::vector<bool> present(datablockcount, false);
  computeinputs.reserve(datablockcount);
  for (uint32_t i = 0; i < datablockcount; ++i) {
    if (sourceblocks[i].IsPlaced()) {
      present[i] = true;
      computeinputs.push_back(&sourceblocks[i]);
      copytargets.push_back(&targetblocks[i]);
    } else {
      rebuildtargets.push_back(&targetblocks[i]);
    }
  }
  availableblocks = static_cast<uint32_t>(copytargets.size());
  missingblocks = static_cast<uint32_t>(rebuildtargets.size());

  if (missingblocks == 0) return true;

  if (datablockcount > kMaxMatrixInputs || recoveryslices.size() > kMaxMatrixExponents ||
      recoveryslices.size() < missingblocks) {
    ComputationError(errstream);
    return false;
  }

  std::vector<uint16_t> exponents;
  exponents.reserve(recoveryslices.size());
  for (const auto& slice : recoveryslices) exponents.push_back(static_cast<uint16_t>(slice.first));

  bool started = false;
  uint32_t lastpermille = 0;
  std::function<void(uint16_t, uint16_t)> progress;
  if (Shows(noise, NoiseLevel::Normal)) {
    outstream << "Computing Reed Solomon matrix." << std::endl;
    progress = [&](uint16_t stage, uint16_t total) { RecoveryMatrixProgress(stage, total, started, lastpermille); };
  }

  if (!recmatrix.Compute(present, availableblocks, exponents, progress) || exponents.size() != missingblocks) {
    // The inverter announces a discarded block only when it tries again;
    // the one whose loss leaves too few blocks is announced here.
    if (started && exponents.size() < missingblocks) {
      outstream << "Bad recovery block discarded and retrying RS matrix inversion." << std::endl;
    }
    ComputationError(errstream);
    return false;
  }

  if (Shows(noise, NoiseLevel::Normal)) outstream << "Solving: done." << std::endl;

  if (Shows(noise, NoiseLevel::Debug)) {
    const uint32_t rows = missingblocks;
    for (uint32_t r = 0; r < rows; ++r) {
      const char* prefix = r == 0 ? "/" : (r + 1 == rows ? "\\" : "|");
      const char* suffix = r == 0 ? " \\" : (r + 1 == rows ? " /" : " |");
      outstream << prefix;
      for (uint32_t t = 0; t < datablockcount; ++t) {
        outstream << ' ' << std::hex << std::setw(4) << std::setfill('0') << recmatrix.mat[recmatrix.wordIndex(r, t)];
      }
      outstream << suffix << std::endl;
    }
    outstream << std::dec << std::setw(0) << std::setfill(' ');
  }

  for (uint16_t exponent : exponents) {
    auto slice = recoveryslices.find(exponent);
    if (slice == recoveryslices.end()) {
      // The inverter only ever returns exponents it was given.
      ComputationError(errstream);
      return false;
    }
    computeinputs.push_back(slice->second->GetDataBlock());
  }
  return true;
}

void Riv2Evederer::RecoveryMatrixProgress(uint16_t stage, uint16_t total, bool& started, uint32_t& lastpermille) {
  if (stage == 0) {
    if (!started) {
      started = true;
      if (Shows(noise, NoiseLevel::Verbose)) {
        outstream << "Construction accel: " << recmatrix.getPointMulMethodName() << std::endl;
        outstream << "Inversion method: " << Galois16Mul::info(recmatrix.regionMethod).name << std::endl;
      }
    } else {
      outstream << "Bad recovery block discarded and retrying RS matrix inversion." << std::endl;
    }
    WriteProgress(outstream, "Constructing: ", 0);
    lastpermille = 0;
    return;
  }
  if (stage == 1) outstream << "Constructing: done." << std::endl;
  if (total < 2) return;  // never sent; no division by zero all the same

  const uint64_t permille = PerMille(stage - 1u, total - 1u);
  if (permille == lastpermille) return;
  lastpermille = static_cast<uint32_t>(permille);
  WriteProgress(outstream, "Solving: ", permille);
}
