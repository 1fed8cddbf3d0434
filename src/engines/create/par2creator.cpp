#include "engines/create/par2creator.h"
#include "common/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "cli/commandline.h"
#include "common/block_count.h"
#include "common/task_queue.h"
#include "engines/parallel_for_each.h"
#include "gf16/gf16mul.h"
#include "hasher/hasher.h"

uint32_t Par2Creator::filethreads = 2;

namespace {

constexpr uint32_t kMaxSourceBlocks = 32768;
// Recovery exponents are 16-bit: first + count may reach 65536, no further.
constexpr uint64_t kExponentLimit = 65536;
// With fewer source blocks than this the back end groups exactly that many.
constexpr uint32_t kSmallInputCount = 12;
// Outputs fetched and hashed ahead of the writes, at most; as many as the
// pass's input buffers hold (four at least).
constexpr uint32_t kOutputLanes = 8;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

Par2Creator::Par2Creator(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel)
    : outstream(sout), errstream(serr), noise(noiselevel), cpubackend(2) {
  setup_hasher();
}

Par2Creator::~Par2Creator() {
  // The back end's threads may still refer to the block buffer after a
  // failed pass: stop them before anything is released.
  cpubackend._deinit();
}

ResultCode Par2Creator::Process(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
                                uint32_t filethreadcount, const std::string& parfilename,
                                const std::vector<std::string>& sourcefilenames, uint64_t blocksizeset,
                                uint32_t firstblock, Scheme scheme, uint32_t filecount, uint32_t blockcount) {
  filethreads = filethreadcount;
  blocksize = blocksizeset;
  recoveryblockcount = blockcount;
  recoveryfilecount = filecount;
  firstrecoveryblock = firstblock;
  recoveryfilescheme = scheme;
  sourcefilecount = static_cast<uint32_t>(std::min<size_t>(sourcefilenames.size(), UINT32_MAX));

  ResultCode result = ResultCode::InternalError;
  try {
    result = ProcessSteps(memorylimit, basepath, nthreads, parfilename, sourcefilenames);
  } catch (const std::bad_alloc&) {
    errstream << "Out of memory." << std::endl;
    result = ResultCode::OutOfMemory;
  } catch (const std::exception& error) {
    errstream << "Internal error: " << error.what() << std::endl;
    result = ResultCode::InternalError;
  }
  if (result != ResultCode::Ok) RemoveCreatedFiles();
  return result;
}

ResultCode Par2Creator::ProcessSteps(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
                                     const std::string& parfilename, const std::vector<std::string>& sourcefilenames) {
  if (!ComputeBlockCount(sourcefilenames)) return ResultCode::BadArguments;
  if (!CheckRecoveryExponents()) return ResultCode::BadArguments;
  if (!ComputeRecoveryFileCount(outstream, errstream, &recoveryfilecount, recoveryfilescheme, recoveryblockcount,
                                largestfilesize, blocksize)) {
    return ResultCode::BadArguments;
  }
  // The layout depends on the counts alone: a set that cannot be laid out
  // is refused before anything is read or created.
  if (!PlanOutputFiles(parfilename)) return ResultCode::BadArguments;

  memorylimitbytes = memorylimit;
  CalculateProcessBlockSize(memorylimit);
  processor.setMessageStream(&errstream);
  if (!processor.init(chunksize, {PAR2ProcBackendAlloc{&cpubackend, 0, chunksize}})) {
    return ResultCode::InternalError;
  }
  if (nthreads != 0) cpubackend.setNumThreads(static_cast<int>(std::min<uint32_t>(nthreads, INT_MAX)));
  if (!cpubackend.init(GF16_AUTO, sourceblockcount < kSmallInputCount ? sourceblockcount : 0, 0)) {
    return ResultCode::OutOfMemory;
  }
  PrintSettings();

  if (!OpenSourceFiles(sourcefilenames, basepath)) return failureresult;
  if (!CreateMainPacket() || !CreateCreatorPacket()) return ResultCode::InternalError;
  if (!CreateSourceBlocks()) return ResultCode::IoFailure;
  if (!InitialiseOutputFiles()) return ResultCode::IoFailure;

  if (recoveryblockcount > 0) {
    if (!AllocateBuffers()) return ResultCode::OutOfMemory;

    std::vector<uint16_t> exponents(recoveryblockcount);
    for (uint32_t k = 0; k < recoveryblockcount; ++k) {
      exponents[k] = static_cast<uint16_t>(firstrecoveryblock + k);
    }
    if (!processor.setRecoverySlices(recoveryblockcount, exponents.data())) return ResultCode::OutOfMemory;

    processedbytes = 0;
    bytestoprocess = SaturatingMultiply(blocksize, sourceblockcount);
    for (uint64_t offset = 0; offset < blocksize;) {
      const uint64_t length = std::min(chunksize, blocksize - offset);
      if (!processor.setCurrentSliceSize(length)) return ResultCode::OutOfMemory;
      if (!ProcessData(offset, length)) return ResultCode::IoFailure;
      offset += length;
    }

    if (Shows(noise, NoiseLevel::Normal)) outstream << "Writing recovery packets" << std::endl;
    if (!WriteRecoveryPacketHeaders()) return ResultCode::IoFailure;
    FinishFileHashComputation();
  }

  FinishCriticalPackets();
  if (Shows(noise, NoiseLevel::Normal)) outstream << "Writing verification packets" << std::endl;
  if (!WriteCriticalPackets()) return ResultCode::IoFailure;
  // A close that fails (a full disk shows only when the buffers are flushed)
  // leaves incomplete files: never report those as done.
  if (!CloseFiles()) return ResultCode::IoFailure;
  if (Shows(noise, NoiseLevel::Quiet)) outstream << "Done" << std::endl;
  return ResultCode::Ok;
}

bool Par2Creator::ComputeBlockCount(const std::vector<std::string>& sourcefilenames) {
  FileSizeCache sizes;
  largestfilesize = 0;
  for (const std::string& name : sourcefilenames) largestfilesize = std::max(largestfilesize, sizes.get(name));

  if (blocksize == 0) {
    errstream << "ERROR: Block size was zero!" << std::endl;
    return false;
  }
  if (blocksize % 4 != 0) {
    errstream << "ERROR: Block size was not a multiple of 4 bytes!" << std::endl;
    return false;
  }
  if (sourcefilenames.empty()) {
    sourceblockcount = 0;
    return true;
  }

  uint64_t blocks = 0;
  for (const std::string& name : sourcefilenames) blocks = SaturatingAdd(blocks, BlocksOf(sizes.get(name), blocksize));
  if (blocks > kMaxSourceBlocks) {
    errstream << "Block size is too small. It would require " << blocks << "blocks." << std::endl;
    return false;
  }
  sourceblockcount = static_cast<uint32_t>(blocks);
  return true;
}

bool Par2Creator::CheckRecoveryExponents() {
  if (uint64_t(firstrecoveryblock) + recoveryblockcount > kExponentLimit) {
    errstream << "First recovery block number is too high: recovery block " << firstrecoveryblock << " + "
              << recoveryblockcount << " passes the last exponent 65535." << std::endl;
    return false;
  }
  return true;
}

bool Par2Creator::PlanOutputFiles(const std::string& parfilename) {
  const uint64_t largestfileblocks = BlocksOf(largestfilesize, blocksize);
  if (!AllotRecoveryBlocks(recoveryfilescheme, recoveryfilecount, recoveryblockcount, firstrecoveryblock,
                           largestfileblocks, allotment)) {
    errstream << "Scheme unspecified (create, verify, or repair)." << std::endl;
    return false;
  }
  uint64_t allotted = 0;
  for (const OutputFileAllotment& record : allotment) allotted += record.count;
  if (allotted != recoveryblockcount) {
    errstream << "The " << recoveryblockcount << " recovery blocks do not fit into " << recoveryfilecount
              << " recovery files." << std::endl;
    return false;
  }
  NameRecoveryFiles(parfilename, allotment);
  const std::string duplicate = DuplicateRecoveryFileName(allotment);
  if (!duplicate.empty()) {
    errstream << "Too many recovery files specified: the recovery blocks leave several files empty, all named \""
              << duplicate << "\"." << std::endl;
    return false;
  }
  return true;
}

bool Par2Creator::CalculateProcessBlockSize(uint64_t memorylimit) {
  if (recoveryblockcount == 0) {
    chunksize = 0;
    deferhashcomputation = false;
  } else if (blocksize <= memorylimit / recoveryblockcount) {
    // The whole block fits into one pass: hash the files from its reads.
    chunksize = blocksize;
    deferhashcomputation = true;
  } else {
    chunksize = (memorylimit / recoveryblockcount) & ~uint64_t(3);
    // A tiny limit still makes progress: at least one block of the method.
    const uint64_t stride = Galois16Mul::info(Galois16Mul::default_method()).stride;
    const uint64_t smallest = std::min<uint64_t>(blocksize, std::max<uint64_t>((stride + 3) & ~uint64_t(3), 4));
    chunksize = std::max(chunksize, smallest);
    // The first pass reads whole blocks and hashes the files from them, so
    // that no separate hashing read runs before it, when its read buffers
    // of a block each stay within a quarter of the limit; the back end takes
    // only the pass's part of each block.
    deferhashcomputation = blocksize <= memorylimit / 4 / kInputBuffers;
  }
  return true;
}

void Par2Creator::PrintSettings() {
  if (Shows(noise, NoiseLevel::Normal)) {
    outstream << "Block size: " << blocksize << std::endl;
    outstream << "Source file count: " << sourcefilecount << std::endl;
    outstream << "Source block count: " << sourceblockcount << std::endl;
    outstream << "Recovery block count: " << recoveryblockcount << std::endl;
    outstream << "Recovery file count: " << recoveryfilecount << std::endl;
  }
  if (Shows(noise, NoiseLevel::Verbose)) {
    outstream << "Data hash method: " << hasherInput_methodName(HasherInput_Method) << std::endl;
    outstream << "Multiply method: " << (cpubackend.methodInfo() ? cpubackend.methodInfo()->name : "") << std::endl;
  }
  if (Shows(noise, NoiseLevel::Debug)) {
    outstream << "[DEBUG] Compute tile size: " << cpubackend.getChunkLen() << std::endl;
    outstream << "[DEBUG] Compute block grouping: " << cpubackend.getInputGrouping() << std::endl;
  }
  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl;
}

bool Par2Creator::OpenSourceFiles(const std::vector<std::string>& sourcefilenames, const std::string& basepath) {
  for (const std::string& name : sourcefilenames) {
    totalsourcesize = SaturatingAdd(totalsourcesize, DiskFile::GetFileSize(name));
  }

  std::atomic<bool> failed{false};
  std::atomic<int> failurecode{static_cast<int>(ResultCode::IoFailure)};
  std::atomic<uint64_t> progress{0};
  std::mutex outputmutex;
  std::mutex listmutex;

  auto fail = [&](ResultCode code) {
    // The first failure decides how the run ends.
    if (!failed.exchange(true)) failurecode = static_cast<int>(code);
  };

  auto task = [&](const std::string& name) {
    if (failed) return;  // a file failed earlier: the rest are skipped
    std::string displayname;
    try {
      DiskFile::SplitRelativeFilename(name, basepath, displayname);
      auto record = std::make_unique<Par2CreatorSourceFile>();
      // A file hashed while no other is leaves cores free for its hashes.
      record->HashOnHelperThreads(filethreads <= 1 || sourcefilenames.size() == 1);
      if (Shows(noise, NoiseLevel::Quiet)) {
        std::lock_guard<std::mutex> lock(outputmutex);
        outstream << "Opening: " << displayname << std::endl;
      }
      if (!record->Open(noise, outstream, errstream, name, blocksize, deferhashcomputation, basepath, totalsourcesize,
                        progress, outputmutex)) {
        fail(ResultCode::IoFailure);
        return;
      }
      Par2CreatorSourceFile* opened = record.get();
      {
        std::lock_guard<std::mutex> lock(listmutex);
        // Owned first, so that the packets listed below never outlive it.
        sourcefiles.push_back(std::move(record));
        opened->RecordCriticalPackets(criticalpackets);
      }
      opened->Close();  // the processing pass opens it again
    } catch (const std::bad_alloc&) {
      {
        std::lock_guard<std::mutex> lock(outputmutex);
        errstream << "Out of memory while opening " << displayname << "." << std::endl;
      }
      fail(ResultCode::OutOfMemory);
    } catch (const std::exception& error) {
      {
        std::lock_guard<std::mutex> lock(outputmutex);
        errstream << "Could not open " << displayname << ": " << error.what() << std::endl;
      }
      fail(ResultCode::InternalError);
    }
  };

  ParallelForEach(sourcefilenames, filethreads, task);
  failureresult = static_cast<ResultCode>(failurecode.load());
  return !failed;
}

bool Par2Creator::CreateMainPacket() {
  mainpacket = std::make_unique<MainPacket>();
  criticalpackets.push_back(mainpacket.get());
  return mainpacket->Create(sourcefiles, blocksize);
}

bool Par2Creator::CreateCreatorPacket() {
  creatorpacket = std::make_unique<CreatorPacket>();
  return creatorpacket->Create(mainpacket->SetId());
}

bool Par2Creator::CreateSourceBlocks() {
  // The block count was taken from the sizes before the files were read; a
  // file that changed size since then would not fit its share of blocks.
  uint64_t blocks = 0;
  for (const auto& sourcefile : sourcefiles) blocks += sourcefile->BlockCount();
  if (blocks != sourceblockcount) {
    errstream << "The source files changed size while they were being read." << std::endl;
    return false;
  }
  sourceblocks.resize(sourceblockcount);
  size_t position = 0;
  for (const auto& sourcefile : sourcefiles) sourcefile->InitialiseSourceBlocks(sourceblocks, position, blocksize);
  return true;
}

bool Par2Creator::AllocateBuffers() {
  // The largest pass: the hashing pass, if any, or any other (whose buffers
  // also hold the outputs).
  uint64_t bytes = 0;
  for (const bool hashing : {false, deferhashcomputation}) {
    const uint64_t buffers = InputBufferCount(hashing);
    const uint64_t size = PassBufferSize(hashing);
    if (size > SIZE_MAX / buffers) {
      errstream << "Could not allocate the block buffers: " << buffers << " x " << size << " bytes." << std::endl;
      return false;
    }
    bytes = std::max(bytes, buffers * size);
  }
  blockbuffer.reset(new uint8_t[bytes]);
  blockbuffersize = bytes;
  return true;
}

bool Par2Creator::InitialiseOutputFiles() {
  recoverypackets.clear();
  recoverypackets.resize(recoveryblockcount);
  recoveryfiles.clear();
  for (size_t i = 0; i < allotment.size(); ++i)
    recoveryfiles.push_back(std::make_unique<DiskFile>(outstream, errstream));

  std::stable_sort(criticalpackets.begin(), criticalpackets.end(), CriticalPacket::CompareLess);
  const uint32_t criticalcount = static_cast<uint32_t>(criticalpackets.size());
  const MD5Hash setid = mainpacket->SetId();
  const uint64_t slicepacketlength = SaturatingAdd(blocksize, RecoveryPacket::kHeadSize);

  size_t nextpacket = 0;
  for (size_t i = 0; i < allotment.size(); ++i) {
    const OutputFileAllotment& record = allotment[i];
    DiskFile* file = recoveryfiles[i].get();
    uint64_t offset = 0;
    auto place = [&](const CriticalPacket* packet) {
      criticalpacketplacements.push_back(CriticalPacketPlacement{file, offset, packet});
      offset = SaturatingAdd(offset, packet->PacketLength());
    };

    if (record.count > 0) {
      const std::vector<uint32_t> after = CriticalPacketsAfterSlices(record.count, criticalcount);
      size_t cursor = 0;
      for (uint32_t slice = 0; slice < record.count; ++slice) {
        recoverypackets[nextpacket++].Create(file, offset, blocksize, record.exponent + slice, setid);
        offset = SaturatingAdd(offset, slicepacketlength);
        for (uint32_t copy = 0; copy < after[slice]; ++copy) {
          place(criticalpackets[cursor]);
          cursor = (cursor + 1) % criticalcount;
        }
      }
    } else {
      for (const CriticalPacket* packet : criticalpackets) place(packet);
    }
    place(creatorpacket.get());

    if (!file->Create(record.filename, offset) || !file->Close()) return false;
  }
  return true;
}

namespace {

// The back end reports a failure to take an input (its staging memory could
// not be had) through the input's future: get() rethrows it, and Process maps
// std::bad_alloc to OutOfMemory. The other inputs still in the back end's
// hands are waited for first, since they point into the read buffers.
template <typename WaitAll>
void TakeInput(std::future<void>& taken, WaitAll& waitforinputs) {
  try {
    taken.get();
  } catch (...) {
    waitforinputs();
    throw;
  }
}

}  // namespace

bool Par2Creator::ProcessData(uint64_t offset, uint64_t length) {
  processor.beginPass();
  // The first pass reads whole blocks when the files are hashed from it.
  const bool hashing = deferhashcomputation && offset == 0;
  inputended = std::future<void>();
  const bool read =
      FileReadThreads(hashing) > 1 ? ReadInputsByFile(length) : ReadInputsInOrder(offset, length, hashing);
  if (!read) {
    if (inputended.valid()) inputended.wait();
    return false;
  }
  EndInput();
  inputended.get();
  return WriteOutputs(offset, length);
}

void Par2Creator::EndInput() {
  if (!inputended.valid()) inputended = processor.endInput();
}

namespace {

// What still uses one input buffer: the back end taking the input in and,
// when the pass hashes the files, the file's MD5 chain and the block's
// checksums. The buffer is refilled only once all three are done.
struct InputBufferUse {
  std::future<void> taken;
  Par2CreatorSourceFile::BlockHashTasks hashes;

  template <typename WaitAll>
  void Finish(WaitAll& waitforinputs) {
    FinishTaken(waitforinputs);
    FinishHashes(waitforinputs);
  }
  template <typename WaitAll>
  void FinishTaken(WaitAll& waitforinputs) {
    if (taken.valid()) TakeInput(taken, waitforinputs);
  }
  template <typename WaitAll>
  void FinishHashes(WaitAll& waitforinputs) {
    bool good = true;
    try {
      good = hashes.Finish();
    } catch (...) {
      waitforinputs();
      throw;
    }
    if (!good) {
      // The loop hands over only blocks its file has.
      waitforinputs();
      throw std::logic_error("a block was hashed outside its file");
    }
  }
};

}  // namespace

uint64_t Par2Creator::PassBufferSize(bool hashing) const {
  return hashing ? blocksize : chunksize;
}

uint32_t Par2Creator::InputBufferCount(bool hashing) const {
  const uint32_t filereads = FileReadThreads(hashing);
  if (filereads > 1) return std::max<uint32_t>(kInputBuffers, filereads * kBuffersPerFileThread);
  if (!hashing || blocksize == 0) return kInputBuffers;
  // The hashing threads lag the reads by a block or two now and then: more
  // buffers let the reads run ahead, within a quarter of the memory limit.
  const uint64_t affordable = memorylimitbytes / 4 / blocksize;
  return static_cast<uint32_t>(std::clamp<uint64_t>(affordable, kInputBuffers, kHashedInputBuffers));
}

bool Par2Creator::ReadInputsInOrder(uint64_t offset, uint64_t length, bool hashing) {
  // A buffer is overwritten only once the controller has taken in the input
  // read into it a full turn of the buffers earlier, and its hashes are done.
  const uint32_t buffercount = InputBufferCount(hashing);
  const uint64_t buffersize = PassBufferSize(hashing);
  // A hashing pass starts at offset 0 and reads the whole blocks.
  const uint64_t readlength = hashing ? blocksize : length;
  std::vector<InputBufferUse> uses(buffercount);
  auto waitforinputs = [&] {
    for (auto& use : uses) {
      if (use.taken.valid()) use.taken.wait();
    }
  };
  auto buffer = [&](uint32_t index) { return blockbuffer.get() + uint64_t(index) * buffersize; };

  // When the pass hashes the files, this thread only reads and hands over:
  // the whole-file MD5 (a chain over the blocks in order) runs on a thread
  // of its own and the blocks' MD5 and CRC-32 (independent per block) on
  // others, so that one MD5 chain is all that bounds the pass. The queues
  // finish their tasks before the buffers they read are released.
  std::unique_ptr<TaskQueue> filehashing;
  std::unique_ptr<TaskQueue> blockhashing;
  if (hashing) {
    filehashing = std::make_unique<TaskQueue>(1);
    blockhashing = std::make_unique<TaskQueue>(kBlockHashThreads);
  }

  DiskFile* openfile = nullptr;
  size_t fileindex = 0;
  uint32_t blocknumber = 0;
  for (uint32_t input = 0; input < sourceblockcount; ++input) {
    DataBlock& block = sourceblocks[input];
    while (blocknumber >= sourcefiles[fileindex]->BlockCount()) {  // files without blocks have no inputs
      ++fileindex;
      blocknumber = 0;
    }

    if (block.GetDiskFile() != openfile) {
      if (openfile != nullptr) openfile->Close();
      openfile = block.GetDiskFile();
      if (!block.Open()) {
        const int error = errno;
        errstream << "Could not open " << openfile->FileName() << ": " << std::strerror(error) << std::endl;
        waitforinputs();
        return false;
      }
    }

    const uint32_t index = input % buffercount;
    uint8_t* const data = buffer(index);
    uses[index].Finish(waitforinputs);
    if (!block.ReadData(offset, readlength, data)) {
      waitforinputs();
      openfile->Close();
      return false;
    }
    processor.waitForAdd();
    uses[index].taken = processor.addInput(data, length, static_cast<uint16_t>(input), false);
    if (hashing) {
      // The back end only reads the buffer while it takes it in: hashing the
      // same bytes meanwhile is safe.
      uses[index].hashes =
          sourcefiles[fileindex]->SubmitHashes(*filehashing, *blockhashing, blocknumber, data, readlength);
    }

    if (Shows(noise, NoiseLevel::Normal)) {
      const uint64_t before = processedbytes;
      processedbytes = SaturatingAdd(processedbytes, length);
      WriteProgressLine(outstream, "Processing: ", before, processedbytes, bytestoprocess);
    }
    ++blocknumber;
  }

  for (auto& use : uses) use.FinishTaken(waitforinputs);
  EndInput();
  for (auto& use : uses) use.FinishHashes(waitforinputs);
  if (openfile != nullptr) openfile->Close();
  return true;
}

bool Par2Creator::WriteOutputs(uint64_t offset, uint64_t length) {
  auto buffer = [&](int index) { return blockbuffer.get() + uint64_t(index) * chunksize; };
  if (Shows(noise, NoiseLevel::Normal)) outstream << "Writing recovery packets\r";

  const uint32_t outputs = recoveryblockcount;
  if (sourceblockcount == 0) {
    // No input at all: every recovery block is the empty sum, zero.
    std::fill(blockbuffer.get(), blockbuffer.get() + length, 0);
    for (uint32_t k = 0; k < outputs; ++k) {
      if (!WriteTo(recoverypackets[k].GetDiskFile()) || !recoverypackets[k].WriteData(offset, length, buffer(0))) {
        return false;
      }
    }
  } else {
    // Several outputs are fetched and their packet MD5s taken on helper
    // threads while this thread writes the earlier ones in order. Output k
    // uses buffer k % lanes, refilled only once output k is written.
    const uint32_t lanes = static_cast<uint32_t>(std::min<uint64_t>(kOutputLanes, blockbuffersize / chunksize));
    // One hashing thread per lane, started once for the pass rather than
    // once per output. Declared before the futures, so that it outlives them.
    TaskQueue hashing(lanes);
    std::vector<std::future<bool>> ready(lanes);
    auto fetch = [&](uint32_t k) {
      uint8_t* const data = buffer(static_cast<int>(k % lanes));
      auto unpacked = std::make_shared<std::future<bool>>(processor.getOutput(k, data));
      RecoveryPacket& packet = recoverypackets[k];
      return hashing.Submit([&packet, data, offset, length, unpacked] {
        if (!unpacked->get()) return false;
        return packet.HashData(offset, length, data);
      });
    };
    for (uint32_t k = 0; k < std::min(lanes, outputs); ++k) ready[k] = fetch(k);
    for (uint32_t k = 0; k < outputs; ++k) {
      std::future<bool>& lane = ready[k % lanes];
      const bool good = lane.get();
      bool written = false;
      if (!good) {
        errstream << "Internal checksum failure in recovery packet " << recoverypackets[k].Exponent() << std::endl;
      } else {
        written = WriteTo(recoverypackets[k].GetDiskFile()) &&
                  recoverypackets[k].WriteHashedData(offset, length, buffer(static_cast<int>(k % lanes)));
      }
      if (!written) {
        // The outputs requested ahead still write into buffers: let them finish.
        for (auto& other : ready) {
          if (other.valid()) other.wait();
        }
        return false;
      }
      if (k + lanes < outputs) lane = fetch(k + lanes);
    }
  }

  if (Shows(noise, NoiseLevel::Normal))
    outstream << "Wrote " << uint64_t(outputs) * length << " bytes to disk" << std::endl;
  return true;
}

bool Par2Creator::WriteRecoveryPacketHeaders() {
  for (RecoveryPacket& packet : recoverypackets) {
    if (!WriteTo(packet.GetDiskFile()) || !packet.WriteHeader()) return false;
  }
  return true;
}

bool Par2Creator::FinishFileHashComputation() {
  if (deferhashcomputation) {
    for (const auto& sourcefile : sourcefiles) sourcefile->FinishHashes();
  }
  return true;
}

bool Par2Creator::FinishCriticalPackets() {
  const MD5Hash setid = mainpacket->SetId();
  for (CriticalPacket* packet : criticalpackets) packet->FinishPacket(setid);
  return true;
}

bool Par2Creator::WriteCriticalPackets() {
  for (const CriticalPacketPlacement& placement : criticalpacketplacements) {
    if (!WriteTo(placement.diskfile) || !placement.packet->WritePacket(*placement.diskfile, placement.offset)) {
      return false;
    }
  }
  return true;
}

bool Par2Creator::WriteTo(DiskFile* file) {
  if (file == writingfile) return true;
  DiskFile* const previous = writingfile;
  writingfile = nullptr;
  if (previous && !previous->Close()) return false;
  if (!file->OpenForUpdate()) return false;
  writingfile = file;
  return true;
}

bool Par2Creator::CloseFiles() {
  writingfile = nullptr;
  bool closed = true;
  for (const auto& file : recoveryfiles) {
    if (!file->Close()) closed = false;
  }
  return closed;
}
