#include "format/verificationhashtable.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "common/block_count.h"
#include "files/diskfile.h"
#include "format/datablock.h"
#include "format/filechecksummer.h"
#include "format/riv2evederersourcefile.h"

namespace {

// Key order: CRC-32 unsigned, then the MD5 in MD5Hash order.
int CompareKey(const VerificationHashNode& node, uint32_t crc, const MD5Hash& hash) {
  if (node.crc != crc) return node.crc < crc ? -1 : 1;
  if (node.hash < hash) return -1;
  if (hash < node.hash) return 1;
  return 0;
}

}  // namespace

VerificationHashNode* VerificationHashNode::Find(VerificationHashNode* node, uint32_t crc, const MD5Hash& hash) {
  while (node) {
    const int order = CompareKey(*node, crc, hash);
    if (order == 0) return node;
    node = order < 0 ? node->right : node->left;
  }
  return nullptr;
}

void VerificationHashTable::SetLimit(uint32_t limit) {
  uint32_t count = 256;
  while (count < limit && count < 65536) count *= 2;
  buckets.reset(new VerificationHashNode*[count]());
  mask = count - 1;
  candidates.Reset(limit);
}

bool VerificationHashTable::Load(Riv2EvedererSourceFile* record, uint64_t blocksize) {
  if (!buckets) SetLimit(0);
  const VerificationPacket* packet = record ? record->GetVerificationPacket() : nullptr;
  const DescriptionPacket* description = record ? record->GetDescriptionPacket() : nullptr;
  if (!packet || !description || blocksize == 0) return false;

  // The checksum packet must describe exactly the file's blocks: a hostile or
  // damaged packet with more entries would otherwise reach past the file's
  // source blocks, and one with fewer would leave blocks unfindable.
  const uint64_t filelength = description->FileSize();
  const uint64_t fileblocks = BlocksOf(filelength, blocksize);
  const uint32_t count = packet->BlockCount();
  if (count != fileblocks || count != record->BlockCount()) return false;

  VerificationHashNode* previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    MD5Hash hash;
    uint32_t crc = 0;
    if (!packet->GetBlockHashAndCRC(i, hash, crc)) break;

    nodes.emplace_back();
    VerificationHashNode* node = &nodes.back();
    node->sourcefile = record;
    node->datablock = record->SourceBlock(i);
    node->firstblock = (i == 0);
    node->crc = crc;
    node->hash = hash;
    const uint64_t offset = uint64_t(i) * blocksize;
    node->length = std::min(blocksize, filelength - offset);
    node->offset = offset;
    candidates.Add(crc);

    VerificationHashNode** slot = &buckets[crc & mask];
    while (*slot) {
      const int order = CompareKey(**slot, crc, hash);
      if (order == 0) break;
      slot = order < 0 ? &(*slot)->right : &(*slot)->left;
    }
    while (*slot) slot = &(*slot)->same;
    *slot = node;

    if (previous) previous->next = node;
    previous = node;
  }
  return true;
}

bool VerificationHashTable::IsPlaced(const VerificationHashNode* node) {
  return node->datablock && node->datablock->IsPlaced();
}

bool VerificationHashTable::IsNaturalPlace(const VerificationHashNode* node, const FileCheckSummer& scanner) {
  return node->sourcefile->GetTargetFile() == scanner.GetDiskFile() && node->offset == scanner.Offset();
}

bool VerificationHashTable::AtNaturalPlace(const VerificationHashNode* node) {
  return node->datablock && node->datablock->GetDiskFile() &&
         node->datablock->GetDiskFile() == node->sourcefile->GetTargetFile() &&
         node->datablock->GetOffset() == node->offset;
}

void VerificationHashTable::ReassignIdenticalBlocks() {
  for (auto& entry : spareplaces) {
    // Every window found for this content, but those where a block lies in
    // its own place: with the bytes of a whole block each holds, fewest first.
    std::set<std::pair<DiskFile*, uint64_t>> seen;
    std::multimap<uint64_t, Location> windows;
    auto pool = [&](DiskFile* file, uint64_t offset) {
      const uint64_t size = file->FileSize();
      if (offset < size && seen.insert({file, offset}).second) windows.emplace(size - offset, Location{file, offset});
    };
    for (const Location& place : entry.second) pool(place.file, place.offset);
    std::vector<std::pair<VerificationHashNode*, Location>> waiting;
    for (VerificationHashNode* node = const_cast<VerificationHashNode*>(entry.first); node; node = node->same) {
      if (!node->datablock || AtNaturalPlace(node)) continue;
      DiskFile* const file = node->datablock->GetDiskFile();
      if (file) pool(file, node->datablock->GetOffset());
      waiting.push_back({node, Location{file, node->datablock->GetOffset()}});
    }
    // Longest blocks first, each taking the window that holds it with the
    // least to spare: as many blocks get a place as the windows allow,
    // whatever order the files were scanned in.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const auto& a, const auto& b) { return a.first->length > b.first->length; });
    for (const auto& item : waiting) {
      VerificationHashNode* const node = item.first;
      auto window = windows.lower_bound(node->length);
      if (window != windows.end()) {
        node->datablock->SetLocation(window->second.file, window->second.offset);
        windows.erase(window);
      } else if (node->sourcefile->GetCompleteFile() && item.second.file) {
        // A repair reads the blocks of a complete copy's file as they are:
        // it keeps the window it had, shared with the block now there.
        node->datablock->SetLocation(item.second.file, item.second.offset);
      } else {
        node->datablock->ClearLocation();
      }
    }
  }
  spareplaces.clear();
}

VerificationHashNode* VerificationHashTable::LookupBlock(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint,
                                                         FileCheckSummer& scanner) {
  return Lookup(suggested, hint, scanner, false);
}

VerificationHashNode* VerificationHashTable::LookupAndPlaceBlock(VerificationHashNode* suggested,
                                                                 Riv2EvedererSourceFile* hint, FileCheckSummer& scanner,
                                                                 bool place) {
  return Lookup(suggested, hint, scanner, place);
}

void VerificationHashTable::SetCompleteFile(Riv2EvedererSourceFile* record, DiskFile* completefile) {
  std::lock_guard<std::mutex> lock(placementmutex);
  record->SetCompleteFile(completefile);
}

void VerificationHashTable::SetTargetFile(Riv2EvedererSourceFile* record, DiskFile* targetfile) {
  std::lock_guard<std::mutex> lock(placementmutex);
  record->SetTargetFile(targetfile);
}

VerificationHashNode* VerificationHashTable::Lookup(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint,
                                                    FileCheckSummer& scanner, bool place) {
  if (!buckets) return nullptr;
  const uint32_t crc = scanner.Checksum();
  const uint64_t blocksize = scanner.BlockSize();

  // The tree and the keys never change during scanning, and the hashes depend
  // on the scanner alone: everything up to the placement rules runs unlocked,
  // so most positions (no CRC-32 match) take no lock at all.
  bool hashknown = false;
  MD5Hash windowhash;
  bool suggestionmatches = false;
  if (suggested) {
    if (suggested->next) {
      if (suggested->crc == crc) {
        windowhash = scanner.Hash();
        hashknown = true;
        suggestionmatches = (windowhash == suggested->hash);
      }
    } else {
      // A file's last block may be short: compare it zero-filled, whatever
      // follows it in the window, and whether or not it is placed; but only
      // where the file holds all of its bytes (zeros past the end of the
      // file would match a block ending in zeros that is not there).
      const uint64_t length = suggested->length;
      const bool held = scanner.FileSize() - scanner.Offset() >= length;
      if (held && scanner.ShortChecksum(length) == suggested->crc && scanner.ShortHash(length) == suggested->hash) {
        std::lock_guard<std::mutex> lock(placementmutex);
        if (place && suggested->datablock) {
          DiskFile* const before = suggested->datablock->GetDiskFile();
          if (before && (before != scanner.GetDiskFile() || suggested->datablock->GetOffset() != scanner.Offset())) {
            // An identical block may want the window given up here.
            const VerificationHashNode* head =
                VerificationHashNode::Find(buckets[suggested->crc & mask], suggested->crc, suggested->hash);
            if (head && head->same) spareplaces[head].push_back({before, suggested->datablock->GetOffset()});
          }
          suggested->datablock->SetLocation(scanner.GetDiskFile(), scanner.Offset());
        }
        return suggested;
      }
    }
  }

  VerificationHashNode* node = buckets[crc & mask];
  while (node && node->crc != crc) node = node->crc < crc ? node->right : node->left;

  VerificationHashNode* match = nullptr;
  if (node) {
    if (!hashknown) windowhash = scanner.Hash();
    match = VerificationHashNode::Find(node, crc, windowhash);
  }
  if (!match && !suggestionmatches) return nullptr;

  const uint64_t remaining = scanner.FileSize() - scanner.Offset();
  auto fits = [&](const VerificationHashNode* candidate) {
    return remaining >= blocksize || remaining == candidate->length;
  };

  std::lock_guard<std::mutex> lock(placementmutex);
  VerificationHashNode* result = nullptr;
  // Set when an identical block keeps the place it has: this window is then
  // kept for the identical blocks that find none.
  bool keepplace = false;
  // A full block matched by a window that runs past the end of the file ends
  // in the zeros that pad the window, which the file does not hold: recorded
  // there it would never count as present. It is taken only where it fits.
  if (match && match->same) {
    // Identical blocks. Which of them a window is taken for does not depend
    // on what the scans of other files found, so that a file is walked the
    // same way whatever order the file threads run in: the expected next
    // block, else a block whose own place in its own target file this
    // window is, else the hint's first, else the first, among those that
    // fit. A block placed elsewhere stays there unless this is its own
    // place; the windows left over are reassigned after the scans.
    if (suggestionmatches && fits(suggested)) result = suggested;
    for (VerificationHashNode* candidate = match; !result && candidate; candidate = candidate->same) {
      if (IsNaturalPlace(candidate, scanner) && fits(candidate)) result = candidate;
    }
    for (VerificationHashNode* candidate = match; hint && !result && candidate; candidate = candidate->same) {
      if (candidate->sourcefile == hint && fits(candidate)) result = candidate;
    }
    for (VerificationHashNode* candidate = match; !result && candidate; candidate = candidate->same) {
      if (fits(candidate)) result = candidate;
    }
    DiskFile* const before = result && result->datablock ? result->datablock->GetDiskFile() : nullptr;
    if (place && before && (before != scanner.GetDiskFile() || result->datablock->GetOffset() != scanner.Offset())) {
      if (IsNaturalPlace(result, scanner)) {
        spareplaces[match].push_back({before, result->datablock->GetOffset()});
      } else {
        spareplaces[match].push_back({scanner.GetDiskFile(), scanner.Offset()});
        keepplace = true;
      }
    }
  } else if (suggestionmatches && !IsPlaced(suggested) && fits(suggested)) {
    result = suggested;
  } else if (match) {
    // A file with a complete copy elsewhere: only its own target may still
    // claim its blocks (and then displaces that copy).
    if (match->sourcefile->GetCompleteFile() && match->sourcefile->GetTargetFile() != scanner.GetDiskFile()) {
      result = nullptr;
    } else if (remaining < blocksize && remaining != match->length) {
      result = nullptr;
    } else if (match->firstblock && scanner.Offset() == 0) {
      result = match;
    } else if (match == suggested) {
      const bool elsewhere = match->datablock && match->datablock->GetDiskFile() != scanner.GetDiskFile();
      result = (!IsPlaced(match) || elsewhere) ? match : nullptr;
    } else {
      result = IsPlaced(match) ? nullptr : match;
    }
  }

  if (result && place && result->datablock && !keepplace) {
    result->datablock->SetLocation(scanner.GetDiskFile(), scanner.Offset());
  }
  return result;
}
