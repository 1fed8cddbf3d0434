// One MD5 pass over a file with the MD5 the tool chooses for this processor:
// the floor of a verify, whose whole-file MD5 chain cannot go faster. The
// command scripts time it beside md5sum of the same file in the same run.
//   bench_filemd5 FILE   prints the seconds taken and the file's MD5
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "hasher/hasher.h"
#include "hasher/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  setup_hasher();
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> buffer(size_t(1) << 20);
  const auto start = std::chrono::steady_clock::now();
  MD5Single context;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    context.update(buffer.data(), uint64_t(got));
  }
  MD5Hash hash;
  context.end(hash);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  std::printf("%.3f ", seconds);
  for (unsigned char byte : hash.hash) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
