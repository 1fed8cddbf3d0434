// The hashing pass over a group of files of the same block count: each file
// has a reader thread that reads its blocks in order and hands the pass's
// part of each block to the back end, and block k of every file forms round
// k, whose hashes are taken in lanes (FileHashLanes): the files' MD5 chains
// side by side on one thread, the round's block MD5s and CRC-32s on others.
// The readers only read, so that the MD5 chains no longer bound the pass.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/progress.h"
#include "common/task_queue.h"
#include "engines/create/par2creator.h"
#include "format/filehashlanes.h"

namespace {

// One round's use of its buffers: the reads (each with the future of the
// back end taking the block in), then the two hashing tasks. The buffers
// are refilled only once all of these are done.
struct LaneRound {
  struct Read {
    bool good = false;
    std::future<void> taken;
  };
  std::vector<std::future<Read>> reads;
  std::vector<std::future<void>> taken;
  std::future<bool> filehashed;
  std::future<bool> blockhashed;

  // Waits for everything without taking results: on every way out, so that
  // no thread still uses the buffers once they are released.
  void Wait() {
    for (auto& read : reads) {
      if (read.valid()) read.wait();
    }
    for (auto& future : taken) {
      if (future.valid()) future.wait();
    }
    if (filehashed.valid()) filehashed.wait();
    if (blockhashed.valid()) blockhashed.wait();
  }

  // The reads' results once they are done: false when one failed. The back
  // end's futures are kept for Finish.
  bool CollectReads() {
    bool good = true;
    taken.clear();
    for (auto& future : reads) {
      Read read = future.get();
      good = good && read.good;
      taken.push_back(std::move(read.taken));
    }
    reads.clear();
    return good;
  }

  // Before the buffers are refilled: rethrows a failure of the back end to
  // take a block (std::bad_alloc ends the run as OutOfMemory).
  void FinishTaken() {
    for (auto& future : taken) {
      if (future.valid()) future.get();
    }
    taken.clear();
  }
  void FinishHashes() {
    const bool filegood = !filehashed.valid() || filehashed.get();
    const bool blockgood = !blockhashed.valid() || blockhashed.get();
    if (!filegood || !blockgood) throw std::logic_error("a block was hashed outside its file");
  }
  void Finish() {
    FinishTaken();
    FinishHashes();
  }
};

// The rounds in flight, round r in slot r % depth.
class LaneRounds {
 public:
  explicit LaneRounds(size_t depth) : rounds(depth) {}
  LaneRound& operator[](uint32_t round) { return rounds[round % rounds.size()]; }
  void WaitAll() {
    for (auto& round : rounds) round.Wait();
  }
  void FinishTaken() {
    for (auto& round : rounds) round.FinishTaken();
  }
  void FinishHashes() {
    for (auto& round : rounds) round.FinishHashes();
  }

 private:
  std::vector<LaneRound> rounds;
};

}  // namespace

bool Par2Creator::ReadGroupInLanes(const std::vector<size_t>& group, const std::vector<uint32_t>& firstinput,
                                   uint64_t length, bool endsinput) {
  std::vector<uint64_t> filesizes;
  for (size_t fileindex : group) filesizes.push_back(sourcefiles[fileindex]->FileSize());
  if (!FileHashLanes::Suits(filesizes, blocksize)) throw std::logic_error("a lane group of unlike files");

  // The group's files stay open for the pass and are closed on every way out.
  struct OpenFiles {
    std::vector<DiskFile*> files;
    ~OpenFiles() {
      for (DiskFile* file : files) file->Close();
    }
  } opened;
  for (size_t fileindex : group) {
    DataBlock& first = sourceblocks[firstinput[fileindex]];
    if (!first.Open()) {
      const int error = errno;
      errstream << "Could not open " << first.GetDiskFile()->FileName() << ": " << std::strerror(error) << std::endl;
      return false;
    }
    opened.files.push_back(first.GetDiskFile());
  }

  FileHashLanes lanes(filesizes, blocksize);
  if (!ReadRoundsInLanes(group, firstinput, length, endsinput, lanes)) return false;
  for (size_t g = 0; g < group.size(); ++g) sourcefiles[group[g]]->SetFileHash(lanes.FileHash(g));
  return true;
}

bool Par2Creator::ReadRoundsInLanes(const std::vector<size_t>& group, const std::vector<uint32_t>& firstinput,
                                    uint64_t length, bool endsinput, FileHashLanes& lanes) {
  const size_t files = group.size();
  const uint32_t rounds = lanes.Rounds();
  // Round r is read while round r - 1 is hashed, so at least two rounds are
  // in flight; more when the buffers hold more.
  const uint64_t depth = std::min<uint64_t>(kLaneRoundsInFlight, blockbuffersize / (files * blocksize));
  if (depth < 2) throw std::logic_error("no room for two rounds of a lane group");
  auto buffer = [&](size_t g, uint32_t round) {
    return blockbuffer.get() + (g * depth + round % depth) * blocksize;
  };

  // The threads outlive every task: the tasks are waited for below first.
  std::vector<std::unique_ptr<TaskQueue>> readers;
  for (size_t g = 0; g < files; ++g) readers.push_back(std::make_unique<TaskQueue>(1));
  TaskQueue filehashing(1);
  TaskQueue blockhashing(kBlockHashThreads);
  std::mutex addlock;
  std::mutex progresslock;
  std::atomic<bool> failed{false};
  LaneRounds inflight(depth);

  auto readblock = [&](size_t g, uint32_t round) {
    LaneRound::Read read;
    if (failed) return read;  // the pass has failed: the rest are skipped
    uint8_t* const data = buffer(g, round);
    const uint32_t input = firstinput[group[g]] + round;
    if (!sourceblocks[input].ReadData(0, blocksize, data)) {  // the file layer has said why
      failed = true;
      return read;
    }
    {
      std::lock_guard<std::mutex> lock(addlock);
      processor.waitForAdd();
      read.taken = processor.addInput(data, length, static_cast<uint16_t>(input), false);
    }
    read.good = true;
    if (Shows(noise, NoiseLevel::Normal)) {
      std::lock_guard<std::mutex> lock(progresslock);
      const uint64_t before = processedbytes;
      processedbytes += length;
      WriteProgressLine(outstream, "Processing: ", before, processedbytes, bytestoprocess);
    }
    return read;
  };
  auto hashround = [&](uint32_t round) {
    std::vector<const uint8_t*> data(files);
    for (size_t g = 0; g < files; ++g) data[g] = buffer(g, round);
    LaneRound& slot = inflight[round];
    slot.filehashed = filehashing.Submit([&lanes, round, data] { return lanes.AddRound(round, data.data()); });
    slot.blockhashed = blockhashing.Submit([this, &group, round, data] { return HashLaneBlocks(group, round, data); });
  };
  // Whichever way the pass ends, no task is left that uses the buffers or
  // the lambdas above.
  struct WaitOnExit {
    LaneRounds& rounds;
    std::atomic<bool>& failed;
    ~WaitOnExit() {
      failed = true;  // reads still queued start nothing
      rounds.WaitAll();
    }
  } waitonexit{inflight, failed};

  // A round's buffers are refilled once the round depth rounds before it is
  // taken in and hashed.
  for (uint32_t round = 0; round <= rounds && !failed; ++round) {
    if (round < rounds) {
      LaneRound& slot = inflight[round];
      slot.Finish();
      for (size_t g = 0; g < files; ++g) {
        slot.reads.push_back(readers[g]->Submit([&readblock, g, round] { return readblock(g, round); }));
      }
    }
    if (round > 0) {
      if (!inflight[round - 1].CollectReads()) failed = true;
      if (!failed) hashround(round - 1);
    }
  }
  if (failed) return false;
  inflight.FinishTaken();
  if (endsinput) EndInput();
  inflight.FinishHashes();
  return true;
}

bool Par2Creator::HashLaneBlocks(const std::vector<size_t>& group, uint32_t round,
                                 const std::vector<const uint8_t*>& data) {
  const size_t files = group.size();
  std::vector<uint64_t> infile(files);
  const uint64_t start = uint64_t(round) * blocksize;
  for (size_t g = 0; g < files; ++g) {
    const uint64_t size = sourcefiles[group[g]]->FileSize();
    if (start >= size) return false;
    infile[g] = std::min(blocksize, size - start);
  }
  std::vector<MD5Hash> hashes(files);
  std::vector<uint32_t> crcs(files);
  FileHashLanes::HashBlocks(data.data(), infile.data(), files, blocksize, hashes.data(), crcs.data());
  bool good = true;
  for (size_t g = 0; g < files; ++g) good = sourcefiles[group[g]]->SetBlockEntry(round, hashes[g], crcs[g]) && good;
  return good;
}
