// Riv2Evederer: loading the packets of a recovery set from damaged, padded or
// shifted recovery files by scanning them for valid packet headers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/par2/riv2evederer.h"
#include "common/progress.h"
#include "format/descriptionpacket.h"
#include "format/packetsearch.h"
#include "format/packetsearch_ahead.h"
#include "format/verificationpacket.h"
#include "hasher/md5.h"

namespace {

// Exponents 65535 apart give the same coefficient for every input.
constexpr uint32_t kExponentPeriod = 65535;

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// A point and then any leading part of "vol" (any case), digits, a sign and digits.
bool IsVolumePart(const std::string& text) {
  int state = 0;
  for (char c : text) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool digit = c >= '0' && c <= '9';
    switch (state) {
      case 0:
        if (lower != 'v') return false;
        state = 1;
        break;
      case 1:
        if (lower != 'o') return false;
        state = 2;
        break;
      case 2:
        if (lower != 'l') return false;
        state = 3;
        break;
      case 3:
        if (c == '+' || c == '-') {
          state = 4;
        } else if (!digit) {
          return false;
        }
        break;
      default:
        if (!digit) return false;
        break;
    }
  }
  return true;
}

bool NameLooksLikeRecoveryFile(const std::string& name) {
  return name.find(".par2") != std::string::npos || name.find(".PAR2") != std::string::npos;
}

}  // namespace

std::string Riv2Evederer::RecoveryBaseName(const std::string& filename) {
  std::string base = filename;
  for (;;) {
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) break;
    const std::string extension = base.substr(dot + 1);
    base.resize(dot);
    if (EqualsNoCase(extension, "par2")) break;
  }
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && IsVolumePart(base.substr(dot + 1))) base.resize(dot);
  return base;
}

bool Riv2Evederer::IsRecoveryFile(const std::string& canonicalname) const {
  if (recoveryfilenames.count(canonicalname) != 0) return true;
  // The same file under another name (a link): compare identities.
  std::pair<uint64_t, uint64_t> identity;
  return DiskFile::Identity(canonicalname, identity) && recoveryfileids.count(identity) != 0;
}

void Riv2Evederer::RememberRecoveryFile(const std::string& filename) {
  const std::string canonical = CanonicalName(filename);
  if (!recoveryfilenames.insert(canonical).second) return;
  std::pair<uint64_t, uint64_t> identity;
  if (DiskFile::LeadsTo(canonical) == DiskFile::EntryKind::RegularFile && DiskFile::Identity(canonical, identity)) {
    recoveryfileids.insert(identity);
  }
}

bool Riv2Evederer::LoadPacketsFromFile(std::string filename, PacketSearchAhead* ahead) {
  // One file is one DiskFile whatever the spelling of its name.
  filename = CanonicalName(filename);
  if (diskfiles.Find(filename)) return true;

  std::unique_ptr<DiskFile> diskfile(new DiskFile(outstream, errstream));
  if (!diskfile->Open(filename)) {
    // Skipped, but never in silence when it is there: its packets may be
    // the ones the repair needs. A name that is not there says nothing.
    const int error = errno;
    if (error != 0 && error != ENOENT && error != ENOTDIR) {
      errstream << "Could not open " << filename << ": " << std::strerror(error) << std::endl;
    }
    return true;
  }

  if (Shows(noise, NoiseLevel::Quiet)) {
    std::string path;
    std::string name;
    DiskFile::SplitFilename(filename, path, name);
    outstream << "Loading \"" << name << "\"." << std::endl;
  }

  const uint64_t filesize = diskfile->FileSize();
  if (filesize == 0) {
    diskfile->Close();
    if (Shows(noise, NoiseLevel::Normal)) outstream << "No new packets found" << std::endl;
    return true;
  }

  // The search ahead is used only when it saw the file as it is here.
  uint64_t aheadsize = 0;
  if (ahead && !(ahead->Opened(aheadsize) && aheadsize == filesize)) {
    ahead->Cancel();
    ahead = nullptr;
  }

  uint32_t packets = 0;
  uint32_t recoverypackets = 0;
  uint64_t lastprogress = 0;
  std::function<void(uint64_t)> showprogress;
  if (Shows(noise, NoiseLevel::Normal))
    showprogress = [&](uint64_t offset) {
      if (WriteProgressLine(outstream, "Loading: ", lastprogress, offset, filesize)) lastprogress = offset;
    };

  if (ahead) {
    for (;;) {
      PacketSearchAhead::Finding finding = ahead->Next();
      if (finding.kind == PacketSearchAhead::Finding::Kind::End) break;
      switch (finding.kind) {
        case PacketSearchAhead::Finding::Kind::Packet:
          if (LoadFoundPacket(diskfile.get(), filename, finding.offset, finding.header, recoverypackets)) ++packets;
          break;
        case PacketSearchAhead::Finding::Kind::Progress:
          if (showprogress) showprogress(finding.offset);
          break;
        case PacketSearchAhead::Finding::Kind::Errors:
          errstream << finding.errors << std::flush;
          break;
        case PacketSearchAhead::Finding::Kind::End:
          break;
      }
    }
  } else {
    // A large file's packets are checked on the other load threads too.
    std::unique_ptr<PacketSearch> search(new PacketSearch(*diskfile, loadthreads - 1));
    uint64_t offset = 0;
    PACKET_HEADER header;
    while (search->Next(offset, header, showprogress)) {
      if (LoadFoundPacket(diskfile.get(), filename, offset, header, recoverypackets)) ++packets;
      offset += header.length;
    }
  }
  // The search, and with it every thread reading the file, has ended.
  diskfile->Close();

  if (packets == 0) {
    if (Shows(noise, NoiseLevel::Normal)) outstream << "No new packets found" << std::endl;
    return true;
  }

  if (Shows(noise, NoiseLevel::Normal)) {
    outstream << "Loaded " << packets << " new packets";
    if (recoverypackets != 0) outstream << " including " << recoverypackets << " recovery blocks";
    outstream << std::endl;
  }
  diskfiles.Insert(diskfile);
  return true;
}

bool Riv2Evederer::LoadFoundPacket(DiskFile* diskfile, const std::string& filename, uint64_t offset,
                                   PACKET_HEADER& header, uint32_t& recoverypackets) {
  if (awaitingsetid) {
    recoverysetid = header.setid;
    awaitingsetid = false;
  }
  if (header.setid != recoverysetid) return false;
  // A file that holds a packet of the set, a duplicate too, is one of its
  // recovery files; a name that merely looks like a volume is not.
  RememberRecoveryFile(filename);

  if (std::memcmp(header.type, recoveryblockpacket_type, sizeof(PACKET_TYPE)) == 0) {
    if (!LoadRecoveryPacket(diskfile, offset, header)) return false;
    ++recoverypackets;
    return true;
  }
  if (std::memcmp(header.type, fileverificationpacket_type, sizeof(PACKET_TYPE)) == 0) {
    return LoadVerificationPacket(diskfile, offset, header);
  }
  if (std::memcmp(header.type, filedescriptionpacket_type, sizeof(PACKET_TYPE)) == 0) {
    return LoadDescriptionPacket(diskfile, offset, header);
  }
  if (std::memcmp(header.type, mainpacket_type, sizeof(PACKET_TYPE)) == 0) {
    return LoadMainPacket(diskfile, offset, header);
  }
  if (std::memcmp(header.type, creatorpacket_type, sizeof(PACKET_TYPE)) == 0) {
    return LoadCreatorPacket(diskfile, offset, header);
  }
  return false;
}

namespace {

// The searches run ahead of the loader, one per file, each on its own
// thread, at most as many at once as the loader starts. Whatever ends the
// loading, every search still running is cancelled and its thread joined.
class SearchesAhead {
 public:
  SearchesAhead() = default;
  SearchesAhead(const SearchesAhead&) = delete;
  SearchesAhead& operator=(const SearchesAhead&) = delete;
  ~SearchesAhead() {
    for (size_t index = 0; index < searches.size(); ++index) Finish(index);
  }

  void Start(size_t index, const std::string& filename, bool showsprogress, unsigned helperthreads) {
    if (searches.size() <= index) {
      searches.resize(index + 1);
      threads.resize(index + 1);
    }
    std::function<bool(uint64_t, uint64_t)> progressworthy;
    // The offsets at which the loader's progress line changes: the same
    // rule as its own, which starts from offset 0.
    if (showsprogress)
      progressworthy = [lastpermille = uint64_t(0)](uint64_t offset, uint64_t filesize) mutable {
        const uint64_t permille = PerMille(offset, filesize);
        if (permille == lastpermille) return false;
        lastpermille = permille;
        return true;
      };
    std::unique_ptr<PacketSearchAhead> search(
        new PacketSearchAhead(filename, std::move(progressworthy), helperthreads));
    try {
      PacketSearchAhead* const running = search.get();
      threads[index] = std::thread([running] { running->Run(); });
    } catch (const std::system_error&) {
      return;  // no thread: the loader searches this file itself
    }
    searches[index] = std::move(search);
  }

  PacketSearchAhead* Get(size_t index) const { return index < searches.size() ? searches[index].get() : nullptr; }

  // Done with: a search not taken to its end stops, and its thread ends.
  void Finish(size_t index) {
    if (index >= searches.size() || !searches[index]) return;
    searches[index]->Cancel();
    threads[index].join();
    searches[index].reset();
  }

 private:
  std::vector<std::unique_ptr<PacketSearchAhead>> searches;
  std::vector<std::thread> threads;
};

}  // namespace

void Riv2Evederer::LoadPacketsFromFiles(const std::vector<std::string>& filenames) {
  const size_t helpers = std::min<size_t>(loadthreads, filenames.size());
  if (helpers <= 1) {
    for (const std::string& filename : filenames) LoadPacketsFromFile(filename);
    return;
  }

  // The files are taken in order, as one thread would; up to helpers of
  // them, from the one being taken on, are searched at the same time.
  SearchesAhead ahead;
  size_t started = 0;
  for (size_t index = 0; index < filenames.size(); ++index) {
    for (; started < filenames.size() && started < index + helpers; ++started) {
      const std::string canonical = CanonicalName(filenames[started]);
      // A file loaded already is passed over by the loader: no search.
      if (!diskfiles.Find(canonical))
        ahead.Start(started, canonical, Shows(noise, NoiseLevel::Normal), loadthreads - 1);
    }
    LoadPacketsFromFile(filenames[index], ahead.Get(index));
    ahead.Finish(index);
  }
}

bool Riv2Evederer::LoadPacketsFromOtherFiles(std::string filename) {
  std::string path;
  std::string name;
  DiskFile::SplitFilename(filename, path, name);
  const std::string base = RecoveryBaseName(name);

  const std::string patterns[2] = {base.empty() ? "*.par2" : base + ".*.par2",
                                   base.empty() ? "*.PAR2" : base + ".*.PAR2"};
  for (const std::string& pattern : patterns) {
    const std::list<std::string> found = DiskFile::FindFiles(path, pattern, false);
    auto position = parfilenames.begin();
    for (const std::string& candidate : found) {
      while (position != parfilenames.end() && !(candidate < *position)) ++position;
      parfilenames.insert(position, candidate);
    }
  }

  LoadPacketsFromFiles(std::vector<std::string>(parfilenames.begin(), parfilenames.end()));
  return true;
}

bool Riv2Evederer::LoadPacketsFromExtraFiles(const std::vector<std::string>& extrafiles) {
  std::vector<std::string> recoveryfiles;
  for (const std::string& filename : extrafiles) {
    if (NameLooksLikeRecoveryFile(filename)) recoveryfiles.push_back(filename);
  }
  LoadPacketsFromFiles(recoveryfiles);
  return true;
}

bool Riv2Evederer::LoadRecoveryPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header) {
  std::unique_ptr<RecoveryPacket> packet(new RecoveryPacket);
  if (!packet->Load(diskfile, offset, header)) return false;
  // The exponent field is 32 bits wide; only its value modulo 65535 counts.
  const uint32_t exponent = packet->Exponent() % kExponentPeriod;
  return recoveryslices.emplace(exponent, std::move(packet)).second;
}

bool Riv2Evederer::LoadVerificationPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header) {
  std::unique_ptr<VerificationPacket> packet(new VerificationPacket);
  if (!packet->Load(*diskfile, offset, header)) return false;
  const MD5Hash fileid = packet->FileId();
  auto found = filesbyid.find(fileid);
  if (found != filesbyid.end()) {
    if (found->second->GetVerificationPacket()) return false;
    found->second->SetVerificationPacket(packet.release());
  } else {
    filesbyid.emplace(fileid,
                      std::unique_ptr<Riv2EvedererSourceFile>(new Riv2EvedererSourceFile(nullptr, packet.release())));
  }
  return true;
}

bool Riv2Evederer::LoadDescriptionPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header) {
  std::unique_ptr<DescriptionPacket> packet(new DescriptionPacket);
  if (!packet->Load(*diskfile, offset, header)) return false;
  const MD5Hash fileid = packet->FileId();
  auto found = filesbyid.find(fileid);
  if (found != filesbyid.end()) {
    if (found->second->GetDescriptionPacket()) return false;
    found->second->SetDescriptionPacket(packet.release());
  } else {
    filesbyid.emplace(fileid,
                      std::unique_ptr<Riv2EvedererSourceFile>(new Riv2EvedererSourceFile(packet.release(), nullptr)));
  }
  return true;
}

bool Riv2Evederer::LoadMainPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header) {
  if (mainpacket) return false;
  std::unique_ptr<MainPacket> packet(new MainPacket);
  if (!packet->Load(*diskfile, offset, header)) return false;
  mainpacket = std::move(packet);
  return true;
}

bool Riv2Evederer::LoadCreatorPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header) {
  if (creatorpacket) return false;
  std::unique_ptr<CreatorPacket> packet(new CreatorPacket);
  if (!packet->Load(*diskfile, offset, header)) return false;
  creatorpacket = std::move(packet);
  return true;
}
