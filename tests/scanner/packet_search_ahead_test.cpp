// PacketSearchAhead: run on its own thread, it hands the loader exactly what
// a PacketSearch on the loader's thread gives (each packet and, in between,
// the progress offsets the filter keeps), also when the file holds more
// packets than it may hold findings; a cancelled search ends even while it
// waits for room; a file it cannot open is said so.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "format/packet_header.h"
#include "format/packetsearch.h"
#include "format/packetsearch_ahead.h"
#include "scanner_support.h"

namespace {

using namespace scanner_test;

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

// A valid packet of 64 + bodylength bytes (bodylength a multiple of 4).
Bytes MakePacket(std::mt19937_64& rng, size_t bodylength) {
  Bytes packet(64 + bodylength);
  std::memcpy(packet.data(), packet_magic, 8);
  for (int i = 0; i < 8; ++i) packet[8 + i] = uint8_t(uint64_t(packet.size()) >> (8 * i));
  for (size_t i = 32; i < packet.size(); ++i) packet[i] = uint8_t(rng());
  const MD5Hash hash = ReferenceMd5(packet.data() + 32, packet.size() - 32);
  std::memcpy(packet.data() + 16, hash.hash, 16);
  return packet;
}

// Packets, some damaged, with garbage between them.
Bytes DamagedSetFile(std::mt19937_64& rng, size_t packets, size_t maxbody) {
  Bytes data;
  for (size_t i = 0; i < packets; ++i) {
    Bytes packet = MakePacket(rng, 4 * (rng() % (maxbody / 4 + 1)));
    if (rng() % 5 == 0) packet[16 + rng() % (packet.size() - 16)] ^= 0x20;
    if (rng() % 7 == 0) packet.resize(rng() % packet.size());
    data.insert(data.end(), packet.begin(), packet.end());
    if (rng() % 4 == 0) {
      const Bytes garbage = RandomBytes(rng, 1 + rng() % 100);
      data.insert(data.end(), garbage.begin(), garbage.end());
    }
  }
  return data;
}

// Packets as (offset, 0) and progress offsets as (offset, 1), in order.
using Events = std::vector<std::pair<uint64_t, int>>;

// Every other examined offset, so that the filter visibly counts.
std::function<bool(uint64_t, uint64_t)> EveryOther() {
  return [count = 0](uint64_t, uint64_t) mutable { return count++ % 2 == 0; };
}

Events SearchHere(const std::string& name) {
  std::ostringstream out, err;
  DiskFile file(out, err);
  EXPECT_TRUE(file.Open(name));
  PacketSearch search(file);
  const auto worthy = EveryOther();
  Events events;
  uint64_t offset = 0;
  PACKET_HEADER header;
  while (search.Next(offset, header, [&](uint64_t at) {
    if (worthy(at, file.FileSize())) events.emplace_back(at, 1);
  })) {
    events.emplace_back(offset, 0);
    offset += header.length;
  }
  return events;
}

Events SearchAhead(const std::string& name) {
  PacketSearchAhead ahead(name, EveryOther());
  std::thread helper([&] { ahead.Run(); });
  Events events;
  uint64_t size = 0;
  EXPECT_TRUE(ahead.Opened(size));
  for (;;) {
    const PacketSearchAhead::Finding finding = ahead.Next();
    if (finding.kind == PacketSearchAhead::Finding::Kind::End) break;
    if (finding.kind == PacketSearchAhead::Finding::Kind::Packet) events.emplace_back(finding.offset, 0);
    if (finding.kind == PacketSearchAhead::Finding::Kind::Progress) events.emplace_back(finding.offset, 1);
  }
  helper.join();
  return events;
}

TEST(PacketSearchAhead, GivesWhatASearchHereGives) {
  struct Case {
    const char* label;
    size_t packets;
    size_t maxbody;
  };
  const Case cases[] = {
      {"a few large packets", 12, 300000},
      {"many small ones", 600, 400},
      {"more findings than it holds", 3 * PacketSearchAhead::kCapacity, 0},
  };
  std::mt19937_64 rng(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string name = dir.Write("set.vol.par2", DamagedSetFile(rng, c.packets, c.maxbody));
    const Events here = SearchHere(name);
    EXPECT_GT(here.size(), c.packets / 2);
    EXPECT_EQ(SearchAhead(name), here);
  }
}

TEST(PacketSearchAhead, CancelEndsASearchWaitingForRoom) {
  std::mt19937_64 rng(7);
  TempDir dir;
  const std::string name = dir.Write("set.par2", DamagedSetFile(rng, 2 * PacketSearchAhead::kCapacity, 0));
  PacketSearchAhead ahead(name, nullptr);
  std::thread helper([&] { ahead.Run(); });
  uint64_t size = 0;
  ASSERT_TRUE(ahead.Opened(size));
  EXPECT_EQ(ahead.Next().kind, PacketSearchAhead::Finding::Kind::Packet);
  ahead.Cancel();
  helper.join();  // hangs here when a waiting search missed the cancel
}

TEST(PacketSearchAhead, SaysWhenItCannotOpenTheFile) {
  TempDir dir;
  PacketSearchAhead ahead(dir.path + "/missing.par2", nullptr);
  std::thread helper([&] { ahead.Run(); });
  uint64_t size = 1;
  EXPECT_FALSE(ahead.Opened(size));
  helper.join();
}

}  // namespace
