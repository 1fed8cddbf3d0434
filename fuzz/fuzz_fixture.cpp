// Writes the original data files of the fuzzing fixture into a folder, for
// creating the seed recovery sets: fuzz_fixture <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_sandbox.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_fixture <folder>\n");
    return 3;
  }
  for (const FixtureFile& file : OriginalDataFiles()) {
    std::ofstream out(std::string(argv[1]) + "/" + file.name, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", argv[1], file.name.c_str());
      return 6;
    }
  }
  return 0;
}
