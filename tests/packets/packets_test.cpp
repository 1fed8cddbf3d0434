// PAR 2.0 packets: layout, identity rules checked against an independent MD5,
// round trips through a file, loading bounds and write order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "files/diskfile.h"
#include "format/creatorpacket.h"
#include "format/criticalpacket.h"
#include "format/datablock.h"
#include "format/descriptionpacket.h"
#include "format/mainpacket.h"
#include "format/packet_header.h"
#include "format/recoverypacket.h"
#include "format/verificationpacket.h"
#include "packet_test_support.h"

namespace {

using namespace packettest;

// Copies the whole packet, header included, so that a test can compare it with another packet or
// keep it while the packet object changes.
Bytes PacketBytes(const CriticalPacket& packet) {
  return Bytes(packet.PacketData(), packet.PacketData() + packet.PacketLength());
}

// Every packet hash is the MD5 of packet bytes 32 to the end.
void ExpectSoundHeader(const Bytes& packet, const PACKET_TYPE& type, const MD5Hash& setid) {
  // A failed ASSERT leaves only this function, not the calling test. It guards the fixed offsets
  // read below, which all lie inside the first 64 bytes.
  ASSERT_GE(packet.size(), 64u);
  EXPECT_EQ(0, std::memcmp(packet.data(), "PAR2\0PKT", 8));
  // The length field at byte 8 counts the whole packet, its 64 header bytes included.
  EXPECT_EQ(U64At(packet, 8), packet.size());
  EXPECT_EQ(packet.size() % 4, 0u);
  // The hash starts at byte 32, so it covers the set id, the type and the body, but not the magic,
  // the length or itself. A packet therefore needs its final set id and body before its hash can
  // be computed.
  EXPECT_EQ(HashAt(packet, 16), ReferenceMd5(packet, 32)) << "packet hash";
  EXPECT_EQ(HashAt(packet, 32), setid);
  EXPECT_EQ(0, std::memcmp(packet.data() + 48, type, 16));
}

// Gives each test a directory, two message streams and one open file. Members are destroyed in
// reverse order, so the DiskFile goes before the streams it was built with and before the
// directory that holds its file.
class PacketFileTest : public ::testing::Test {
 protected:
  // Writes the bytes to a new file, opens it and reads the header at offset.
  DiskFile& OpenWith(const Bytes& contents, uint64_t offset = 0) {
    // The counter gives every call a name of its own, so a file from an earlier call is not
    // overwritten.
    const std::string name = dir / ("packets" + std::to_string(++files));
    WriteBytes(name, contents);
    // This destroys the DiskFile of the previous call, so a reference returned earlier must not be
    // used after OpenWith is called again.
    file = std::make_unique<DiskFile>(out, err);
    EXPECT_TRUE(file->Open(name));
    // The header is copied straight from the bytes, without any check. When fewer than 64 bytes
    // follow the offset, it keeps the value of the previous call.
    if (contents.size() >= offset + 64) std::memcpy(&header, contents.data() + offset, 64);
    return *file;
  }

  TempDir dir;
  std::ostringstream out, err;
  std::unique_ptr<DiskFile> file;
  PACKET_HEADER header{};
  int files = 0;
};

// The text has 42 characters, so header and text take 64 + 42 = 106 bytes, and two zero bytes
// bring the packet to 108, a multiple of 4.
TEST_F(PacketFileTest, CreatorPacketIsTheFixed108Bytes) {
  const MD5Hash setid = MakeHash(1);
  CreatorPacket creator;
  ASSERT_TRUE(creator.Create(setid));
  const Bytes bytes = PacketBytes(creator);
  ASSERT_EQ(bytes.size(), 108u);
  ExpectSoundHeader(bytes, creatorpacket_type, setid);
  const std::string text = "Created by velmoran-solvane version 1.1.0.";
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 64 + text.size()), text);
  EXPECT_TRUE(std::all_of(bytes.begin() + 64 + text.size(), bytes.end(), [](uint8_t b) { return b == 0; }));

  CreatorPacket loaded;
  ASSERT_TRUE(loaded.Load(OpenWith(bytes), 0, header));
  EXPECT_EQ(PacketBytes(loaded), bytes);
  // The text comes back without the zero padding that the packet stores after it.
  EXPECT_EQ(loaded.CreatorText(), text);
}

TEST_F(PacketFileTest, MainPacketSetIdIsTheBodyHash) {
  // The ids are deliberately out of order. The bytes must hold them as given, so this form of
  // Create does not sort, unlike the one that takes source file records.
  const std::vector<MD5Hash> fileids = {MakeHash(3), MakeHash(1), MakeHash(2)};
  MainPacket main;
  ASSERT_TRUE(main.Create(fileids, 4096));
  const Bytes bytes = PacketBytes(main);
  // 76 is the 64-byte header, 8 bytes of block size and 4 bytes of recoverable file count. Each
  // file id adds 16, which makes 124 bytes here.
  ASSERT_EQ(bytes.size(), 76u + 16 * 3);
  // The set id depends on the body alone, from byte 64 on. That is what lets it be stored in the
  // header, which the packet hash then covers.
  const MD5Hash setid = ReferenceMd5(bytes, 64);
  ExpectSoundHeader(bytes, mainpacket_type, setid);
  EXPECT_EQ(main.SetId(), setid);
  EXPECT_EQ(U64At(bytes, 64), 4096u);
  EXPECT_EQ(U32At(bytes, 72), 3u);
  for (size_t i = 0; i < fileids.size(); ++i) EXPECT_EQ(HashAt(bytes, 76 + 16 * i), fileids[i]);

  // FinishPacket with the same set id reproduces the same bytes.
  main.FinishPacket(setid);
  EXPECT_EQ(PacketBytes(main), bytes);

  // Some garbage before the packet: loading works at any offset.
  Bytes file(13 + bytes.size(), 0xEE);
  std::copy(bytes.begin(), bytes.end(), file.begin() + 13);
  MainPacket loaded;
  ASSERT_TRUE(loaded.Load(OpenWith(file, 13), 13, header));
  EXPECT_EQ(PacketBytes(loaded), bytes);
  EXPECT_EQ(loaded.BlockSize(), 4096u);
  EXPECT_EQ(loaded.TotalFileCount(), 3u);
  EXPECT_EQ(loaded.RecoverableFileCount(), 3u);
  MD5Hash id;
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(loaded.FileId(i, id));
    EXPECT_EQ(id, fileids[i]);
  }
  // Index 3 is the first one past the end. UINT32_MAX below also catches a check that adds one
  // before comparing, since that sum would wrap to 0.
  EXPECT_FALSE(loaded.FileId(3, id)) << "an index past the file ids is refused";
  EXPECT_FALSE(loaded.FileId(UINT32_MAX, id));
}

// packetlength is 120 fixed bytes plus the name rounded up to a multiple of 4: one and four
// characters both give 124, five give 128, and 255 become 256 and give 376.
struct NameCase {
  std::string name;
  size_t packetlength;
};

// The calls have a fixed order: both hashes first, then ComputeFileId, which reads the 16 KiB
// hash, and last FinishPacket, whose packet hash covers the file id in the body.
TEST_F(PacketFileTest, DescriptionPacketFileIdCoversHashLengthAndName) {
  const std::vector<NameCase> cases = {
      {"a", 124}, {"abcd", 124}, {"abcde", 128}, {"dir/sub/file.dat", 136}, {std::string(255, 'x'), 376}};
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    // All eight bytes differ, so a wrong byte order or a length cut to 32 bits changes the packet
    // and the file id.
    const uint64_t filelength = 0x0102030405060708ull;
    DescriptionPacket description;
    ASSERT_TRUE(description.Create(c.name, filelength));
    description.Hash16k(MakeHash(7));
    description.HashFull(MakeHash(8));
    description.ComputeFileId();
    const MD5Hash setid = MakeHash(9);
    description.FinishPacket(setid);

    const Bytes bytes = PacketBytes(description);
    ASSERT_EQ(bytes.size(), c.packetlength);
    ExpectSoundHeader(bytes, filedescriptionpacket_type, setid);

    // The file id, computed independently from its three parts.
    const MD5Hash hash16k = MakeHash(7);
    Bytes idinput(hash16k.hash, hash16k.hash + 16);
    // The length enters the id low byte first, as it is stored in the packet: 08, 07 and so on
    // down to 01.
    for (int i = 0; i < 8; ++i) idinput.push_back(uint8_t(filelength >> (8 * i)));
    // Only the characters of the name go into the id, not the zeros that pad it in the packet.
    idinput.insert(idinput.end(), c.name.begin(), c.name.end());
    EXPECT_EQ(HashAt(bytes, 64), ReferenceMd5(idinput));
    EXPECT_EQ(description.FileId(), ReferenceMd5(idinput));
    // The hash of the whole file comes first, at 80, and the 16 KiB hash after it, at 96. The two
    // seeds differ so that swapped fields would be noticed.
    EXPECT_EQ(HashAt(bytes, 80), MakeHash(8));
    EXPECT_EQ(HashAt(bytes, 96), MakeHash(7));
    EXPECT_EQ(U64At(bytes, 112), filelength);
    EXPECT_EQ(std::string(bytes.begin() + 120, bytes.begin() + 120 + c.name.size()), c.name);

    DescriptionPacket loaded;
    ASSERT_TRUE(loaded.Load(OpenWith(bytes), 0, header));
    EXPECT_EQ(PacketBytes(loaded), bytes);
    EXPECT_EQ(loaded.FileName(), c.name) << "a name filling the packet still ends in memory";
    EXPECT_EQ(loaded.FileSize(), filelength);
    EXPECT_EQ(loaded.FileId(), description.FileId());
  }
}

// After 64 bytes of header and 16 of file id, each block takes 20 bytes: its MD5 and then its
// CRC-32. Three blocks therefore make 80 + 60 = 140 bytes.
TEST_F(PacketFileTest, VerificationPacketEntriesAndRangeChecks) {
  VerificationPacket verification;
  ASSERT_TRUE(verification.Create(3));
  verification.FileId(MakeHash(4));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(verification.SetBlockHashAndCRC(i, MakeHash(20 + i), 0xA0B0C0D0 + i));
  // The refused calls must also leave the packet as it was: the size and the three entries are
  // checked afterwards.
  EXPECT_FALSE(verification.SetBlockHashAndCRC(3, MakeHash(99), 1)) << "index equal to the block count";
  EXPECT_FALSE(verification.SetBlockHashAndCRC(UINT32_MAX, MakeHash(99), 1));
  const MD5Hash setid = MakeHash(5);
  verification.FinishPacket(setid);

  const Bytes bytes = PacketBytes(verification);
  ASSERT_EQ(bytes.size(), 80u + 60);
  ExpectSoundHeader(bytes, fileverificationpacket_type, setid);
  EXPECT_EQ(HashAt(bytes, 64), MakeHash(4));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(HashAt(bytes, 80 + 20 * i), MakeHash(20 + i));
    EXPECT_EQ(U32At(bytes, 96 + 20 * i), 0xA0B0C0D0 + i);
  }

  VerificationPacket loaded;
  ASSERT_TRUE(loaded.Load(OpenWith(bytes), 0, header));
  EXPECT_EQ(PacketBytes(loaded), bytes);
  EXPECT_EQ(loaded.BlockCount(), 3u);
  EXPECT_EQ(loaded.FileId(), MakeHash(4));
  MD5Hash hash;
  uint32_t crc = 0;
  // Block 2 is the last entry. It starts at 80 + 2 * 20 = 120, and its checksum is 0xA0B0C0D0 + 2.
  ASSERT_TRUE(loaded.GetBlockHashAndCRC(2, hash, crc));
  EXPECT_EQ(hash, MakeHash(22));
  EXPECT_EQ(crc, 0xA0B0C0D2u);
  EXPECT_FALSE(loaded.GetBlockHashAndCRC(3, hash, crc));
}

// The packet hash is built up while the data passes through WriteData. The pieces must therefore
// come in increasing order and fill the block before WriteHeader stores the finished hash.
TEST_F(PacketFileTest, RecoveryPacketIsHashedAsItIsWritten) {
  const uint64_t blocksize = 1000;
  const uint64_t offset = 52;  // after some other packet
  const std::string name = dir / "volume.par2";
  DiskFile volume(out, err);
  // Eight spare bytes follow the packet, 52 + 68 + 1000 + 8 = 1128 in all, so neither end of the
  // packet coincides with an end of the file.
  ASSERT_TRUE(volume.Create(name, offset + 68 + blocksize + 8));

  Bytes data(blocksize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  const MD5Hash setid = MakeHash(6);
  RecoveryPacket packet;
  packet.Create(&volume, offset, blocksize, 0x12345678, setid);
  // Pieces of uneven sizes in increasing position order.
  uint64_t position = 0;
  // The pieces add up to 1000 and start at 0, 1, 64, 128 and 428. Sizes of one byte, just below
  // 64, exactly 64 and well above it exercise the buffering of an MD5 that works in 64-byte
  // blocks.
  for (uint64_t piece : {1, 63, 64, 300, 572}) {
    ASSERT_TRUE(packet.WriteData(position, piece, data.data() + position));
    position += piece;
  }
  ASSERT_EQ(position, blocksize);
  ASSERT_TRUE(packet.WriteHeader());
  // The file is closed before ReadBytes opens it through a stream of its own.
  ASSERT_TRUE(volume.Close());

  const Bytes contents = ReadBytes(name);
  // Cuts out just the packet, without the 52 bytes before it and the 8 spare bytes after it, as
  // the hash check runs to the end of the vector.
  const Bytes bytes(contents.begin() + offset, contents.begin() + offset + 68 + blocksize);
  ExpectSoundHeader(bytes, recoveryblockpacket_type, setid);
  EXPECT_EQ(U32At(bytes, 64), 0x12345678u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 68));

  RecoveryPacket loaded;
  DiskFile& reread = OpenWith(contents, offset);
  ASSERT_TRUE(loaded.Load(&reread, offset, header));
  EXPECT_EQ(loaded.Exponent(), 0x12345678u);
  EXPECT_EQ(loaded.PacketLength(), 68 + blocksize);
  DataBlock* block = loaded.GetDataBlock();
  // The data begins after the 64-byte header and the 4-byte exponent. The block refers to that
  // place in the file, so its data is read through the DiskFile, which must still exist.
  EXPECT_EQ(block->GetOffset(), offset + 68);
  EXPECT_EQ(block->GetLength(), blocksize);
  Bytes readback(blocksize);
  ASSERT_TRUE(block->ReadData(0, blocksize, readback.data()));
  EXPECT_EQ(readback, data);
  EXPECT_FALSE(loaded.WriteData(0, 1, data.data())) << "a loaded packet is not written";
}

// A packet of the given type and length whose fields make it valid apart
// from the length under test.
Bytes RawPacket(const PACKET_TYPE& type, uint64_t length) {
  Bytes packet(length, 0);
  std::memcpy(packet.data(), "PAR2\0PKT", 8);
  for (int i = 0; i < 8; ++i) packet[8 + i] = uint8_t(length >> (8 * i));
  std::memcpy(packet.data() + 48, type, 16);
  // The addresses are compared, not the 16 bytes. The caller has to pass the global type array
  // itself, since a copy with equal contents would skip this branch.
  if (&type == &mainpacket_type && length >= 76) {
    packet[64] = 4;  // block size 4, no recoverable files
  }
  if (&type == &filedescriptionpacket_type && length > 120) {
    // Byte 2 of the little-endian length has the weight 65536, which is above the 16384 bytes up
    // to which both hashes must agree.
    packet[112 + 2] = 1;  // file length 65536: the two hashes are not compared
    // At length 121 this single character fills the packet to its end, with no zero after it.
    packet[120] = 'n';
  }
  return packet;
}

// The type is held as a pointer to the global array, so that RawPacket and the test can tell the
// kinds apart by address.
struct BoundsCase {
  const PACKET_TYPE* type;
  uint64_t length;
  bool accepted;
};

// The limits follow from the fixed parts: 64 + 100000 for the creator text and 120 + 100000 for
// the name, each at least one byte. The main packet takes 0 to 32768 ids, 76 + 16 * 32768 =
// 524364, and verification 1 to 32768 blocks, 80 + 20 * 32768 = 655440. A recovery packet needs at
// least one data byte. Lengths such as 65 pass here although they are no multiple of 4:
// PacketHeaderFits makes that check.
TEST_F(PacketFileTest, LoadingBounds) {
  const std::vector<BoundsCase> cases = {
      {&creatorpacket_type, 64, false},
      {&creatorpacket_type, 65, true},
      {&creatorpacket_type, 100064, true},
      {&creatorpacket_type, 100065, false},
      {&filedescriptionpacket_type, 120, false},
      {&filedescriptionpacket_type, 121, true},
      {&filedescriptionpacket_type, 100120, true},
      {&filedescriptionpacket_type, 100121, false},
      {&mainpacket_type, 75, false},
      {&mainpacket_type, 76, true},
      {&mainpacket_type, 78, false},
      {&mainpacket_type, 92, true},
      {&mainpacket_type, 100, false},
      {&mainpacket_type, 524364, true},
      {&mainpacket_type, 524380, false},
      {&fileverificationpacket_type, 80, false},
      {&fileverificationpacket_type, 100, true},
      {&fileverificationpacket_type, 110, false},
      {&fileverificationpacket_type, 655440, true},
      {&fileverificationpacket_type, 655460, false},
      {&recoveryblockpacket_type, 68, false},
      {&recoveryblockpacket_type, 69, true},
  };
  for (const BoundsCase& c : cases) {
    // The label prints only the second half of the 16-byte type, with an explicit length because
    // the type has no terminating zero to rely on.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(*c.type) + 8, 8) + " length " + std::to_string(c.length));
    DiskFile& packetfile = OpenWith(RawPacket(*c.type, c.length));
    bool loaded = false;
    if (c.type == &creatorpacket_type) loaded = CreatorPacket().Load(packetfile, 0, header);
    if (c.type == &filedescriptionpacket_type) loaded = DescriptionPacket().Load(packetfile, 0, header);
    if (c.type == &mainpacket_type) loaded = MainPacket().Load(packetfile, 0, header);
    if (c.type == &fileverificationpacket_type) loaded = VerificationPacket().Load(packetfile, 0, header);
    // This packet keeps a name, unlike the temporaries above, because its data block is looked at
    // after loading.
    if (c.type == &recoveryblockpacket_type) {
      RecoveryPacket recovery;
      loaded = recovery.Load(&packetfile, 0, header);
      // The length of the data is not stored as such but follows from the packet length, so 69
      // leaves a block of one byte.
      if (loaded) {
        EXPECT_EQ(recovery.GetDataBlock()->GetLength(), c.length - 68);
      }
    }
    EXPECT_EQ(loaded, c.accepted);
  }
}

// The lengths used here are all acceptable ones, so a refusal in the first two groups can only
// come from the fields of the body.
TEST_F(PacketFileTest, LoadingChecksTheBody) {
  // Main packet: block size 0 or not a multiple of 4, recoverable count above the total.
  struct MainCase {
    uint64_t blocksize;
    uint32_t recoverable;
    bool accepted;
  };
  for (const MainCase& c : std::vector<MainCase>{{4, 2, true}, {0, 0, false}, {6, 0, false}, {8, 3, false}}) {
    // 32 bytes after the fixed 76 hold two file ids, so the total is 2. A recoverable count of 2
    // just fits and 3 is one too many.
    Bytes packet = RawPacket(mainpacket_type, 76 + 32);
    for (int i = 0; i < 8; ++i) packet[64 + i] = uint8_t(c.blocksize >> (8 * i));
    // Setting the low byte is enough for these counts, as RawPacket left the other three zero.
    packet[72] = uint8_t(c.recoverable);
    EXPECT_EQ(MainPacket().Load(OpenWith(packet), 0, header), c.accepted)
        << "block size " << c.blocksize << ", recoverable " << c.recoverable;
  }

  // Description: for a file of at most 16 KiB both hashes must agree.
  struct DescriptionCase {
    uint64_t filelength;
    bool equalhashes;
    bool accepted;
  };
  // The limit is inclusive: at 16384 bytes the 16 KiB hash covers the whole file, so both hashes
  // must be the same, and an empty file is no exception. From 16385 on they may differ.
  for (const DescriptionCase& c : std::vector<DescriptionCase>{
           {16384, false, false}, {16384, true, true}, {0, false, false}, {16385, false, true}}) {
    Bytes packet = RawPacket(filedescriptionpacket_type, 124);
    for (int i = 0; i < 8; ++i) packet[112 + i] = uint8_t(c.filelength >> (8 * i));
    // Byte 80 starts the hash of the whole file and byte 96 the 16 KiB hash. All their other bytes
    // are zero, so these two alone decide whether they agree.
    packet[80] = 1;
    packet[96] = c.equalhashes ? 1 : 2;
    EXPECT_EQ(DescriptionPacket().Load(OpenWith(packet), 0, header), c.accepted) << "file length " << c.filelength;
  }

  // A packet that claims more bytes than the file holds fails to read.
  Bytes truncated = RawPacket(fileverificationpacket_type, 120);
  truncated.resize(100);
  EXPECT_FALSE(VerificationPacket().Load(OpenWith(truncated), 0, header));
  Bytes shortrecovery = RawPacket(recoveryblockpacket_type, 200);
  // The header survives whole, but the exponent in bytes 64 to 67 is cut after its second byte.
  shortrecovery.resize(66);
  RecoveryPacket recovery;
  EXPECT_FALSE(recovery.Load(&OpenWith(shortrecovery), 0, header)) << "the exponent cannot be read";
}

// Two separate checks are covered: PacketHeaderFits looks at magic, length and place in the file,
// while PacketHashMatches compares the stored hash with the set id, type and body.
TEST(PacketHeaderChecks, MagicLengthPlacementAndHash) {
  MainPacket main;
  ASSERT_TRUE(main.Create(std::vector<MD5Hash>{MakeHash(1)}, 8));
  PACKET_HEADER header;
  std::memcpy(&header, main.PacketData(), 64);
  const uint8_t* body = main.PacketData() + 64;
  const uint64_t bodylength = main.PacketLength() - 64;
  const uint64_t length = main.PacketLength();

  EXPECT_TRUE(PacketHeaderFits(header, 0, length));
  // The packet is 76 + 16 = 92 bytes long, so from offset 10 it ends exactly at the file size of
  // 102. One byte further, below, it would end at 103.
  EXPECT_TRUE(PacketHeaderFits(header, 10, length + 10));
  EXPECT_FALSE(PacketHeaderFits(header, 11, length + 10)) << "runs past the end of the file";
  // Computed in 64 bits, the end would be UINT64_MAX - 8 + 92, which wraps to 83 and looks far
  // smaller than the file size.
  EXPECT_FALSE(PacketHeaderFits(header, UINT64_MAX - 8, UINT64_MAX)) << "offset + length overflows";
  EXPECT_TRUE(PacketHashMatches(header, body, bodylength));

  // Each kind of damage states both results, since the checks overlook each other's fields. Magic
  // and length lie before byte 32 and so outside the hash, while a changed hash, set id or type
  // still fits the file.
  struct Damage {
    const char* what;
    void (*apply)(PACKET_HEADER&);
    bool fits;
    bool hashes;
  };
  // The undamaged length is 92, equal to the file size given below. The three wrong lengths become
  // 60, less than a header, 94, not a multiple of 4, and 96, past the end.
  const std::vector<Damage> damages = {
      {"wrong magic", [](PACKET_HEADER& h) { h.magic[3] = '3'; }, false, true},
      {"too short", [](PACKET_HEADER& h) { h.length = 60; }, false, true},
      {"not a multiple of 4", [](PACKET_HEADER& h) { h.length += 2; }, false, true},
      {"too long", [](PACKET_HEADER& h) { h.length += 4; }, false, true},
      {"wrong MD5", [](PACKET_HEADER& h) { h.hash.hash[0] ^= 1; }, true, false},
      {"wrong set id", [](PACKET_HEADER& h) { h.setid.hash[15] ^= 0x80; }, true, false},
      {"wrong type", [](PACKET_HEADER& h) { h.type[9] = 'X'; }, true, false},
  };
  for (const Damage& d : damages) {
    // Every case damages a fresh copy, so the faults do not add up.
    PACKET_HEADER damaged = header;
    d.apply(damaged);
    EXPECT_EQ(PacketHeaderFits(damaged, 0, length), d.fits) << d.what;
    EXPECT_EQ(PacketHashMatches(damaged, body, bodylength), d.hashes) << d.what;
  }
  Bytes flipped(body, body + bodylength);
  flipped[5] ^= 0x10;
  EXPECT_FALSE(PacketHashMatches(header, flipped.data(), bodylength)) << "one flipped body bit";
}

// The order within a recovery file is the main packet, the descriptions, the verification packets
// and last the creator. Descriptions and verification packets are sorted among themselves by file
// id.
TEST(CriticalPacketOrder, MainDescriptionsChecksumsCreator) {
  // File ids that differ first in their last byte and then in their first,
  // so that an order from the first byte would disagree.
  MD5Hash low = MakeHash(0), high = MakeHash(0);
  low.hash[0] = 0xFF;
  low.hash[15] = 0x01;
  high.hash[0] = 0x00;
  high.hash[15] = 0x02;

  MainPacket main;
  main.Create(std::vector<MD5Hash>{low, high}, 4);
  CreatorPacket creator;
  creator.Create(main.SetId());
  VerificationPacket checkLow, checkHigh;
  checkLow.Create(1);
  checkLow.FileId(low);
  checkHigh.Create(1);
  checkHigh.FileId(high);

  // Description packets get their file id from ComputeFileId: find names
  // whose ids order the other way round from their creation.
  DescriptionPacket describeA, describeB;
  describeA.Create("a", 1);
  describeA.ComputeFileId();
  describeB.Create("b", 1);
  describeB.ComputeFileId();
  DescriptionPacket* first = &describeA;
  DescriptionPacket* second = &describeB;
  // The ids are MD5 values, so which of the two is smaller is not known from the names and is
  // found by comparing them.
  if (describeB.FileId() < describeA.FileId()) std::swap(first, second);

  // Within both kinds the larger id comes first. Because the sort is stable, a comparison that
  // ignored the ids would leave those pairs reversed and fail the test.
  std::vector<CriticalPacket*> packets = {&creator, &checkHigh, second, &main, &checkLow, first};
  std::stable_sort(packets.begin(), packets.end(), CriticalPacket::CompareLess);
  const std::vector<CriticalPacket*> expected = {&main, first, second, &checkLow, &checkHigh, &creator};
  EXPECT_EQ(packets, expected);

  EXPECT_TRUE(CriticalPacket::CompareLess(&checkLow, &checkHigh));
  EXPECT_FALSE(CriticalPacket::CompareLess(&checkHigh, &checkLow));
  // A packet must not sort before itself: std::stable_sort requires a strict ordering, and a
  // comparison that answers true for equals breaks it.
  EXPECT_FALSE(CriticalPacket::CompareLess(&main, &main));
  EXPECT_FALSE(CriticalPacket::CompareLess(&creator, &creator));
}

// Adds a file with the 100 bytes 1 to 100. None of them is zero, so a zero in a read buffer is
// padding and not file content.
class DataBlockTest : public PacketFileTest {
 protected:
  void SetUp() override {
    contents.resize(100);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = uint8_t(i + 1);
    // The DiskFile belongs to the base fixture, so another call of OpenWith within a test would
    // leave this pointer dangling.
    datafile = &OpenWith(contents);
  }
  Bytes contents;
  DiskFile* datafile = nullptr;
};

TEST_F(DataBlockTest, ReadsZerosPastTheBlockAndTheFile) {
  struct ReadCase {
    uint64_t offset, length, position, count;
    size_t fromfile;  // bytes expected from the file, zeros after them
  };
  // Two limits apply and the nearer one wins. With block 10 to 30 and position 15, the read starts
  // at file byte 25 and the block's end leaves 5 bytes, though the file goes on. With offset 90
  // the file's end at 100 leaves 10 of 20.
  const std::vector<ReadCase> cases = {
      {10, 20, 0, 20, 20},  // inside
      {10, 20, 5, 10, 10},  // inside, from a position
      {10, 20, 15, 10, 5},  // past the block's end
      {90, 20, 0, 20, 10},  // past the file's end
      {90, 20, 12, 8, 0},   // starts past the file's end
      {10, 20, 20, 8, 0},   // at the block's length
      {10, 20, 200, 8, 0},  // far past the block
      {200, 20, 0, 20, 0},  // the whole block lies past the file
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " position " + std::to_string(c.position));
    DataBlock block;
    block.SetLocation(datafile, c.offset);
    block.SetLength(c.length);
    // The buffer is filled with 0xCC beforehand, so a byte that ReadData forgets to zero is
    // noticed.
    Bytes buffer(c.count, 0xCC);
    ASSERT_TRUE(block.ReadData(c.position, c.count, buffer.data()));
    for (size_t i = 0; i < c.count; ++i) {
      const uint8_t expected = i < c.fromfile ? contents[c.offset + c.position + i] : 0;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
  }

  // A read at the block's length touches no file: a block whose file is
  // closed still yields zeros.
  DiskFile closed(out, err);
  DataBlock block;
  block.SetLocation(&closed, 0);
  block.SetLength(4);
  Bytes buffer(4, 0xCC);
  EXPECT_TRUE(block.ReadData(4, 4, buffer.data()));
  EXPECT_EQ(buffer, Bytes(4, 0));
  // A failed attempt to use the unopened file could leave a message, so an empty stream is checked
  // as well.
  EXPECT_EQ(err.str(), "");
}

TEST_F(DataBlockTest, WritesOnlyInsideTheBlock) {
  const std::string name = dir / "target.dat";
  DiskFile target(out, err);
  ASSERT_TRUE(target.Create(name, 32));
  DataBlock block;
  block.SetLocation(&target, 8);
  block.SetLength(16);
  const Bytes data(10, 0xAB);
  // Starts at a value no call should report, so that the count has to be set even when nothing is
  // written.
  uint64_t written = 99;
  // The block covers file bytes 8 to 23. Position 12 is byte 20, which leaves 4 bytes, so only 20
  // to 23 change and the call still succeeds.
  ASSERT_TRUE(block.WriteData(12, 10, data.data(), written));
  EXPECT_EQ(written, 4u) << "10 bytes at length - 4 write 4";
  // A write at the block's length succeeds with a count of 0, so the caller has to look at the
  // count and not only at the result.
  ASSERT_TRUE(block.WriteData(16, 10, data.data(), written));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(block.WriteData(0, 2, data.data(), written));
  EXPECT_EQ(written, 2u);
  ASSERT_TRUE(target.Close());
  Bytes expected(32, 0);
  expected[8] = expected[9] = 0xAB;
  for (int i = 20; i < 24; ++i) expected[i] = 0xAB;
  expected[31] = 32;  // Create sets the size with the size's low byte
  EXPECT_EQ(ReadBytes(name), expected);
}

// A block without a file is not placed. With one it is, unless the required size is above the
// file's 100 bytes and the block's own end lies past them as well.
TEST_F(DataBlockTest, PlacedTest) {
  struct PlacedCase {
    bool hasfile;
    uint64_t offset, length, requiredsize;
    bool placed;
  };
  // The file holds 100 bytes.
  const std::vector<PlacedCase> cases = {
      {false, 0, 10, 0, false},   {true, 0, 10, 0, true},
      {true, 500, 10, 0, true},   {true, 90, 10, 150, true},
      {true, 91, 10, 150, false}, {true, 95, 10, 100, true},
      {true, 95, 10, 101, false}, {true, UINT64_MAX - 4, 10, 200, false},
  };
  for (const PlacedCase& c : cases) {
    DataBlock block;
    if (c.hasfile) block.SetLocation(datafile, c.offset);
    block.SetLength(c.length);
    block.SetRequiredSize(c.requiredsize);
    EXPECT_EQ(block.IsPlaced(), c.placed) << "offset " << c.offset << " required " << c.requiredsize;
  }
}

TEST_F(DataBlockTest, OpenNeedsAFile) {
  DataBlock none;
  EXPECT_FALSE(none.Open());
  DataBlock open;
  open.SetLocation(datafile, 0);
  EXPECT_TRUE(open.Open());
  ASSERT_TRUE(datafile->Close());
  // The block keeps only a pointer to the DiskFile, so the test closes the file directly and the
  // block has to cope with that.
  EXPECT_TRUE(open.Open()) << "reopens the file by its name";
  EXPECT_TRUE(datafile->IsOpen());
}

}  // namespace
