// The create engine: splits the source files into blocks, hashes them,
// computes the recovery blocks over GF(2^16) and writes the index file and
// the recovery volumes. The result depends only on the settings and the
// file contents, never on thread counts, the number of passes or the order
// in which the source files were named.
#ifndef PAR2_ENGINES_PAR2CREATOR_H
#define PAR2_ENGINES_PAR2CREATOR_H

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/noise_level.h"
#include "common/result_code.h"
#include "common/scheme.h"
#include "engines/create/recoveryfilelayout.h"
#include "files/diskfile.h"
#include "format/creatorpacket.h"
#include "format/criticalpacket.h"
#include "format/datablock.h"
#include "format/mainpacket.h"
#include "format/par2creatorsourcefile.h"
#include "format/recoverypacket.h"
#include "processing/controller.h"
#include "processing/controller_cpu.h"

// One copy of a critical (or the creator) packet in a recovery file.
struct CriticalPacketPlacement {
  DiskFile* diskfile = nullptr;
  uint64_t offset = 0;
  const CriticalPacket* packet = nullptr;
};

class Par2Creator {
 public:
  Par2Creator(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel);
  ~Par2Creator();
  Par2Creator(const Par2Creator&) = delete;
  Par2Creator& operator=(const Par2Creator&) = delete;

  // Creates the recovery set parfilename(.par2) for sourcefiles. Called once.
  ResultCode Process(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads, uint32_t filethreads,
                     const std::string& parfilename, const std::vector<std::string>& sourcefilenames,
                     uint64_t blocksize, uint32_t firstblock, Scheme recoveryfilescheme, uint32_t recoveryfilecount,
                     uint32_t recoveryblockcount);

  // File threads used to open and hash the source files (-T).
  static uint32_t filethreads;

 private:
  ResultCode ProcessSteps(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
                          const std::string& parfilename, const std::vector<std::string>& sourcefilenames);

  bool ComputeBlockCount(const std::vector<std::string>& sourcefilenames);
  bool CheckRecoveryExponents();
  bool PlanOutputFiles(const std::string& parfilename);
  bool CalculateProcessBlockSize(uint64_t memorylimit);
  void PrintSettings();

  // Opens and hashes the source files on the file threads. On failure,
  // failureresult says how the run ends (I/O failure or out of memory).
  bool OpenSourceFiles(const std::vector<std::string>& sourcefilenames, const std::string& basepath);

  bool CreateMainPacket();
  bool CreateCreatorPacket();
  bool CreateSourceBlocks();
  bool AllocateBuffers();

  // Lays out every recovery file and creates it at its final size.
  bool InitialiseOutputFiles();

  // One pass over bytes [offset, offset + length) of every block. With
  // deferhashcomputation the first pass (offset 0) reads the whole blocks
  // and hashes the files from them: the hashing pass.
  bool ProcessData(uint64_t offset, uint64_t length);
  // Ends the pass's input in the back end, once: the read functions call it
  // as soon as their last input is handed over and taken in, so that the
  // back end computes the last inputs while the hashes of the last blocks
  // are still being taken; ProcessData calls it otherwise.
  void EndInput();
  // The input half of a pass: every block read in order on this thread.
  bool ReadInputsInOrder(uint64_t offset, uint64_t length, bool hashing);
  // The input half of a hashing pass with several files: each file is read
  // and hashed on a file thread of its own, feeding the first length bytes
  // of each block to the back end as it goes (par2creator_filereads.cpp).
  // The recovery data does not depend on the order in which the back end
  // takes its inputs.
  bool ReadInputsByFile(uint64_t length);
  bool ReadFileInputs(size_t fileindex, uint32_t firstinput, uint64_t length, uint8_t* buffers, std::mutex& addlock,
                      std::mutex& outputlock, std::atomic<bool>& failed);
  // File threads that read a pass; 1 or less when the pass is read in order
  // (every pass but a hashing one).
  uint32_t FileReadThreads(bool hashing) const;
  // The output half of a pass: every recovery block's slice written.
  bool WriteOutputs(uint64_t offset, uint64_t length);

  // Read buffers of each file thread: one is read and hashed while the back
  // end still takes in the other.
  static constexpr uint32_t kBuffersPerFileThread = 2;
  // Input buffers of a pass read in order: four, and up to eight when the
  // same reads hash the files on the hashing threads.
  static constexpr uint32_t kInputBuffers = 4;
  static constexpr uint32_t kHashedInputBuffers = 8;
  // Threads that take the blocks' MD5 and CRC-32 in a hashing pass read in
  // order: together they keep pace with the one whole-file MD5 chain.
  static constexpr uint32_t kBlockHashThreads = 2;
  uint32_t InputBufferCount(bool hashing) const;
  // Bytes of each input buffer: a whole block in a hashing pass.
  uint64_t PassBufferSize(bool hashing) const;
  bool WriteRecoveryPacketHeaders();
  bool FinishFileHashComputation();
  bool FinishCriticalPackets();
  bool WriteCriticalPackets();
  bool CloseFiles();
  // After a failure: removes every recovery file this run created, and the
  // directories it made for them, so that no invalid set is left behind
  // (par2creator_cleanup.cpp). Files that existed before are never touched.
  void RemoveCreatedFiles();
  // Makes file the one recovery file open, closing the one open before: a
  // set may have more recovery files than a process may hold open.
  bool WriteTo(DiskFile* file);

  std::ostream& outstream;
  std::ostream& errstream;
  NoiseLevel noise;

  uint64_t blocksize = 0;
  uint64_t chunksize = 0;
  uint64_t memorylimitbytes = 0;  // -m
  // The input buffers of the largest pass; allocated only with recovery
  // blocks. Left uninitialised: every pass fills what it reads before use,
  // so that no page of it is touched before the first read.
  std::unique_ptr<uint8_t[]> blockbuffer;
  uint64_t blockbuffersize = 0;

  uint32_t sourcefilecount = 0;
  uint32_t sourceblockcount = 0;
  uint64_t largestfilesize = 0;

  Scheme recoveryfilescheme = Scheme::Unspecified;
  uint32_t recoveryfilecount = 0;
  uint32_t recoveryblockcount = 0;
  uint32_t firstrecoveryblock = 0;

  std::unique_ptr<MainPacket> mainpacket;
  std::unique_ptr<CreatorPacket> creatorpacket;

  std::vector<std::unique_ptr<Par2CreatorSourceFile>> sourcefiles;
  std::vector<DataBlock> sourceblocks;

  std::vector<OutputFileAllotment> allotment;            // volumes, then the index file
  std::vector<std::unique_ptr<DiskFile>> recoveryfiles;  // same order
  DiskFile* writingfile = nullptr;                       // the one recovery file open, if any
  std::vector<RecoveryPacket> recoverypackets;           // in exponent order
  std::vector<CriticalPacket*> criticalpackets;          // not owned
  std::vector<CriticalPacketPlacement> criticalpacketplacements;

  PAR2Proc processor;
  PAR2ProcCPU cpubackend;
  std::future<void> inputended;  // the current pass's endInput, once asked for

  uint64_t processedbytes = 0;
  uint64_t bytestoprocess = 0;
  // The files are hashed from the reads of the first pass, not when opened.
  bool deferhashcomputation = false;
  uint64_t totalsourcesize = 0;

  // How a failed source file task ends the run.
  ResultCode failureresult = ResultCode::IoFailure;
};

#endif
