// One MD5 pass over a file's bytes with the MD5 the tool chooses for this
// processor: the floor of a verify, whose whole-file MD5 is one chain that
// the reads and everything else run beside. The file is mapped and its pages
// brought in before the clock starts, so that only the chain is timed. The
// command scripts time it beside md5sum of the same file in the same run.
//   bench_filemd5 FILE   prints the seconds taken and the file's MD5
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "hasher/hasher.h"
#include "hasher/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  setup_hasher();
  const int fd = open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t size = size_t(info.st_size);
  const void* bytes = nullptr;
  if (size != 0) {
    bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (bytes == MAP_FAILED) {
      std::perror(argv[1]);
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  MD5Single context;
  context.update(bytes, size);
  MD5Hash hash;
  context.end(hash);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f ", seconds);
  for (unsigned char byte : hash.hash) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
