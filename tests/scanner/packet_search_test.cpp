// PacketSearch: the packets it yields are exactly those of the plain rule
// (at each position, a packet whose magic, length and MD5 check is taken
// and skipped whole; anything else is passed one byte at a time), over files
// of packets, garbage, false headers, damaged, truncated and nested packets
// and headers across buffer boundaries; and a file of false headers that
// each claim to run to its end costs hashing in proportion to its size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "format/packet_header.h"
#include "format/packetprecheck.h"
#include "format/packetsearch.h"
#include "scanner_support.h"

namespace {

using namespace scanner_test;

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

void PutU64(Bytes& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// A valid packet of 64 + bodylength bytes (bodylength a multiple of 4).
Bytes MakePacket(std::mt19937_64& rng, size_t bodylength) {
  Bytes packet(64 + bodylength);
  std::memcpy(packet.data(), packet_magic, 8);
  PutU64(packet, 8, packet.size());
  for (size_t i = 32; i < packet.size(); ++i) packet[i] = uint8_t(rng());
  const MD5Hash hash = ReferenceMd5(packet.data() + 32, packet.size() - 32);
  std::memcpy(packet.data() + 16, hash.hash, 16);
  return packet;
}

// A header with the magic and the given length and a hash that fails.
Bytes FalseHeader(uint64_t length) {
  Bytes header(64, 0x11);
  std::memcpy(header.data(), packet_magic, 8);
  PutU64(header, 8, length);
  return header;
}

void Append(Bytes& to, const Bytes& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The rule itself, one position at a time.
std::vector<uint64_t> PlainRule(const Bytes& data) {
  std::vector<uint64_t> found;
  uint64_t offset = 0;
  while (offset + 64 <= data.size()) {
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | data[offset + 8 + i];
    const bool fits = std::memcmp(data.data() + offset, packet_magic, 8) == 0 && length >= 64 && length % 4 == 0 &&
                      length <= data.size() - offset;
    MD5Hash stored;
    std::memcpy(stored.hash, data.data() + offset + 16, 16);
    if (fits && ReferenceMd5(data.data() + offset + 32, length - 32) == stored) {
      found.push_back(offset);
      offset += length;
    } else {
      ++offset;
    }
  }
  return found;
}

// What a search shows: the packets it yields, every offset it examines and
// the bytes it hashed.
struct Findings {
  std::vector<uint64_t> found;
  std::vector<uint64_t> progress;
  uint64_t hashed = 0;
};

Findings SearchWith(const Bytes& data, unsigned helperthreads) {
  TempDir dir;
  OpenFile file(dir, "set.par2", data);
  PacketSearch search(file.diskfile, helperthreads);
  Findings findings;
  uint64_t offset = 0;
  PACKET_HEADER header;
  while (search.Next(offset, header, [&](uint64_t at) {
    EXPECT_TRUE(findings.progress.empty() || at >= findings.progress.back());
    findings.progress.push_back(at);
  })) {
    findings.found.push_back(offset);
    offset += header.length;
  }
  findings.hashed = search.HashedBytes();
  return findings;
}

std::vector<uint64_t> Search(const Bytes& data) {
  return SearchWith(data, 0).found;
}

// Files of every kind of stretch, in random order.
Bytes RandomSetFile(std::mt19937_64& rng, size_t stretches) {
  Bytes data;
  for (size_t i = 0; i < stretches; ++i) {
    switch (rng() % 8) {
      case 0:
      case 1:
        Append(data, MakePacket(rng, 4 * (rng() % 300)));
        break;
      case 2: {  // garbage, sometimes with a false magic
        Bytes garbage = RandomBytes(rng, 1 + rng() % 200);
        if (garbage.size() > 8 && rng() % 2)
          std::memcpy(garbage.data() + rng() % (garbage.size() - 8), packet_magic, 8);
        Append(data, garbage);
        break;
      }
      case 3: {  // a packet with one flipped bit
        Bytes packet = MakePacket(rng, 4 * (1 + rng() % 100));
        packet[16 + rng() % (packet.size() - 16)] ^= uint8_t(1u << (rng() % 8));
        Append(data, packet);
        break;
      }
      case 4: {  // a truncated packet
        Bytes packet = MakePacket(rng, 4 * (1 + rng() % 100));
        packet.resize(rng() % packet.size());
        Append(data, packet);
        break;
      }
      case 5: {  // a packet whose body holds whole packets
        std::mt19937_64 inner(rng());
        Bytes body = MakePacket(inner, 4 * (rng() % 20));
        Append(body, MakePacket(inner, 4 * (rng() % 20)));
        body.resize((body.size() + 3) / 4 * 4, 0);
        Bytes packet = MakePacket(rng, body.size());
        std::memcpy(packet.data() + 64, body.data(), body.size());
        const MD5Hash hash = ReferenceMd5(packet.data() + 32, packet.size() - 32);
        std::memcpy(packet.data() + 16, hash.hash, 16);
        if (rng() % 2) packet[20] ^= 1;  // the outer one damaged: the inner ones count
        Append(data, packet);
        break;
      }
      case 6:  // a false header claiming to run far
        Append(data, FalseHeader(4 * (16 + rng() % 2000)));
        break;
      default:  // a header with a bad length
        Append(data, FalseHeader(rng() % 3 == 0 ? 62 : 4 * (16 + rng() % 100) + 2));
        break;
    }
  }
  return data;
}

TEST(PacketSearchRule, YieldsThePacketsOfThePlainRule) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    const Bytes data = RandomSetFile(rng, 5 + seed % 60);
    ASSERT_EQ(Search(data), PlainRule(data)) << "seed " << seed;
  }
}

TEST(PacketSearchRule, PacketsAcrossTheBufferBoundary) {
  std::mt19937_64 rng(7);
  const uint64_t mib = PacketSearch::kBufferSize;
  for (uint64_t lead : {mib - 64, mib - 63, mib - 20, mib - 8, mib - 7, mib, mib + 1, 2 * mib - 30}) {
    Bytes data(lead, 0);
    data[lead / 2] = packet_magic[0];
    Append(data, MakePacket(rng, 400));
    Append(data, FalseHeader(4 * 100000));
    Append(data, MakePacket(rng, 4 * 70000));
    Append(data, MakePacket(rng, 8));
    const std::vector<uint64_t> found = Search(data);
    EXPECT_EQ(found, PlainRule(data)) << "lead " << lead;
    EXPECT_EQ(found.size(), 3u) << "lead " << lead;
  }
}

// A file large enough for its packets to be checked ahead on helper threads:
// large packets, between them now and then a stretch of every other kind
// (damaged and false packets, garbage, bad headers) that stops the walk from
// packet to packet, and a large packet with a damaged body, which the walk
// passes and the search must still refuse. With bodylength, every large
// packet has that body length, as the recovery packets of a volume do (they
// are then hashed several at once).
Bytes LargeSetFile(std::mt19937_64& rng, size_t size, size_t bodylength = 0) {
  Bytes data;
  while (data.size() < size) {
    Bytes packet = MakePacket(rng, bodylength != 0 ? bodylength : 4 * (50000 + rng() % 250000));
    if (rng() % 6 == 0) packet[64 + rng() % (packet.size() - 64)] ^= 0x20;
    Append(data, packet);
    if (rng() % 3 == 0) Append(data, RandomSetFile(rng, 1 + rng() % 4));
  }
  return data;
}

TEST(PacketSearchPrecheck, PacketsCheckedAheadChangeNothingTheSearchShows) {
  const struct {
    uint64_t seed;
    size_t bodylength;  // 0: each large packet of its own length
  } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 4 * 65536}, {5, 4 * 40001}};
  for (const auto& c : cases) {
    const std::string where = "seed " + std::to_string(c.seed) + ", body " + std::to_string(c.bodylength);
    std::mt19937_64 rng(c.seed);
    // Two helper threads take part from 16 MiB on.
    const Bytes data = LargeSetFile(rng, (17 + c.seed % 4) << 20, c.bodylength);
    const Findings alone = SearchWith(data, 0);
    ASSERT_EQ(alone.found, PlainRule(data)) << where;
    for (unsigned helpers : {1u, 4u}) {
      const Findings helped = SearchWith(data, helpers);
      EXPECT_EQ(helped.found, alone.found) << where << ", " << helpers << " helpers";
      EXPECT_EQ(helped.progress, alone.progress) << where << ", " << helpers << " helpers";
      EXPECT_EQ(helped.hashed, alone.hashed) << where << ", " << helpers << " helpers";
    }
  }
}

// Precheck threads that cannot note the packets they walk past (their small
// allocations fail) give no verdict, never a wrong one, and end cleanly.
TEST(PacketSearchPrecheck, HelpersWithoutMemoryLeaveThePacketsToTheSearch) {
  std::mt19937_64 rng(4);
  const Bytes data = LargeSetFile(rng, 17 << 20);
  TempDir dir;
  OpenFile file(dir, "set.par2", data);
  PacketPrecheck precheck(file.diskfile, data.size());
  const auto starved = [](std::function<void()> task) {
    return std::thread([task] {
      failsmallallocations = true;
      task();
    });
  };
  ASSERT_EQ(precheck.Begin(2, starved), 2u);
  for (const uint64_t offset : PlainRule(data)) {
    PACKET_HEADER header;
    std::memcpy(&header, data.data() + offset, sizeof header);
    EXPECT_NE(precheck.Verdict(offset, header), 0) << "packet at " << offset;
  }
  precheck.Stop();
}

TEST(PacketSearchCost, FalseHeadersClaimingTheRestOfTheFileCostLinearWork) {
  // A false header every 64 bytes, each claiming to run to the end; then
  // honest packets, which must still be found.
  std::mt19937_64 rng(3);
  const size_t flood = 2 * 1048576;
  Bytes tail;
  for (int i = 0; i < 5; ++i) Append(tail, MakePacket(rng, 4 * (10 + rng() % 500)));
  Bytes data;
  for (size_t at = 0; at < flood; at += 64) Append(data, FalseHeader((flood - at + tail.size()) / 4 * 4));
  const size_t honest = data.size();
  Append(data, tail);

  TempDir dir;
  OpenFile file(dir, "set.par2", data);
  PacketSearch search(file.diskfile);
  std::vector<uint64_t> found;
  uint64_t offset = 0;
  PACKET_HEADER header;
  while (search.Next(offset, header, nullptr)) {
    found.push_back(offset);
    offset += header.length;
  }
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found.front(), honest);
  // Checking every false header would hash about size^2 / 128 bytes.
  EXPECT_LE(search.HashedBytes(), 4 * data.size() + PacketSearch::kBufferSize);
  EXPECT_GT(search.UncheckedCandidates(), 0u);
}

}  // namespace
