// Prints the multi-buffer MD5 digests of a fixture for md5multi_hashlib.py,
// which recomputes them with Python's hashlib. The fixture holds 70 regions
// of `length` bytes each, back to back. Every runnable back end hashes
// regions 0 to its lane count - 1 (lane i region i), every runnable level's
// front all 70; each line is "<who> <region> <hex digest>". The bytes are
// fed in calls of 1, 63 and then 100 bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "md5multi_members.h"

namespace {

template <typename Hasher>
void feed(Hasher& hasher, const std::vector<const uint8_t*>& regions, size_t length) {
  std::vector<const void*> ptrs(regions.size());
  size_t done = 0;
  for (size_t call = 0; done < length; ++call) {
    const size_t want = call == 0 ? 1 : call == 1 ? 63 : 100;
    const size_t n = want < length - done ? want : length - done;
    for (size_t r = 0; r < regions.size(); ++r) ptrs[r] = regions[r] + done;
    hasher.update(ptrs.data(), n);
    done += n;
  }
  hasher.end();
}

void print(const std::string& who, const std::vector<uint8_t>& digests) {
  for (size_t r = 0; r < digests.size() / 16; ++r) {
    std::printf("%s %zu ", who.c_str(), r);
    for (size_t i = 0; i < 16; ++i) std::printf("%02x", digests[16 * r + i]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <fixture> <region length>\n", argv[0]);
    return 2;
  }
  const size_t length = std::strtoul(argv[2], nullptr, 10);
  const int kRegions = 70;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> data(kRegions * length + 1);
  const size_t got = std::fread(data.data(), 1, kRegions * length, file);
  std::fclose(file);
  if (got != kRegions * length) {
    std::fprintf(stderr, "%s holds %zu bytes, not %zu\n", argv[1], got, kRegions * length);
    return 2;
  }
  std::vector<const uint8_t*> regions;
  for (int r = 0; r < kRegions; ++r) regions.push_back(data.data() + r * length);

  for (int c = 0; c < kMD5MultiClassCount; ++c) {
    const MD5MultiClass cls = static_cast<MD5MultiClass>(c);
    if (!members::classRunnable(cls)) continue;
    const int lanes = md5multi_classRegions(cls);
    std::unique_ptr<IMD5Multi> hasher = md5multi_create(cls);
    feed(*hasher, std::vector<const uint8_t*>(regions.begin(), regions.begin() + lanes), length);
    std::vector<uint8_t> digests(16 * lanes);
    hasher->get(digests.data());
    print(md5multi_className(cls), digests);
  }
  for (int l = MD5MULT_SCALAR; l <= MD5MULT_AVX512VL; ++l) {
    const MD5MultiLevels level = static_cast<MD5MultiLevels>(l);
    if (!members::levelRunnable(level)) continue;
    members::UseMultiLevel use(level);
    MD5Multi front(kRegions);
    feed(front, regions, length);
    std::vector<uint8_t> digests(16 * kRegions);
    front.get(digests.data());
    print(std::string("level-") + hasherMD5Multi_methodName(level), digests);
  }
  return 0;
}
