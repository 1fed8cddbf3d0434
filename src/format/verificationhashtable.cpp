#include "format/verificationhashtable.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/block_count.h"
#include "files/diskfile.h"
#include "format/datablock.h"
#include "format/filechecksummer.h"
#include "format/riv2evederersourcefile.h"
#include "hasher/crc32.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace {

// Key order: CRC-32 unsigned, then the MD5 in MD5Hash order.
int CompareKey(const VerificationHashNode& node, uint32_t crc, const MD5Hash& hash) {
  if (node.crc != crc) return node.crc < crc ? -1 : 1;
  if (node.hash < hash) return -1;
  if (hash < node.hash) return 1;
  return 0;
}

// The order of places among equals: by file name, then offset, so that the
// choice does not depend on the order the scans ran in.
bool PlaceLess(const DiskFile* a, uint64_t aoffset, const DiskFile* b, uint64_t boffset) {
  const int order = a->FileName().compare(b->FileName());
  return order != 0 ? order < 0 : aoffset < boffset;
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
  loadedblocksize = blocksize;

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
    if (node->length < blocksize) shortblocks.emplace(crc, node->length);

    VerificationHashNode** slot = &buckets[crc & mask];
    while (*slot) {
      const int order = CompareKey(**slot, crc, hash);
      if (order == 0) break;
      slot = order < 0 ? &(*slot)->right : &(*slot)->left;
    }
    VerificationHashNode* const head = *slot;  // the first block of this key, if any
    if (!head) {
      *slot = node;
    } else {
      // Behind the last of its identical blocks, known without a walk.
      IdenticalBlocks& blocks = identical[head];
      if (blocks.all.empty()) {
        blocks.Add(head);
        identicalheads.push_back(head);
      }
      blocks.all.back()->same = node;
      blocks.Add(node);
    }

    if (previous) {
      previous->next = node;
    } else {
      firstnodes[record] = node;
    }
    previous = node;
  }
  return true;
}

uint64_t VerificationHashTable::HeldAtPlace(const VerificationHashNode* node) {
  if (!node->datablock || !node->datablock->GetDiskFile()) return 0;
  // Wherever it lies, a block holds at least its own bytes there.
  return std::max(node->held, node->length);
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
    // its own place: by the bytes of the content each holds, fewest first.
    // Only the bytes compared count: past a short block matched alone
    // there may be anything.
    std::map<std::pair<DiskFile*, uint64_t>, uint64_t> heldat;
    auto pool = [&](const Location& place) {
      uint64_t& most = heldat[{place.file, place.offset}];
      most = std::max(most, place.held);
    };
    for (const Location& place : entry.second) pool(place);
    std::vector<std::pair<VerificationHashNode*, Location>> waiting;
    for (VerificationHashNode* node = const_cast<VerificationHashNode*>(entry.first); node; node = node->same) {
      if (!node->datablock || AtNaturalPlace(node)) continue;
      const Location place{node->datablock->GetDiskFile(), node->datablock->GetOffset(), HeldAtPlace(node)};
      if (place.file) pool(place);
      waiting.push_back({node, place});
    }
    // Among windows that hold as much, the least file name and offset first,
    // so that the places taken do not depend on the order of the scans.
    std::vector<Location> pooled;
    for (const auto& window : heldat) {
      if (window.second > 0) pooled.push_back(Location{window.first.first, window.first.second, window.second});
    }
    std::sort(pooled.begin(), pooled.end(),
              [](const Location& a, const Location& b) { return PlaceLess(a.file, a.offset, b.file, b.offset); });
    std::multimap<uint64_t, Location> windows;
    for (const Location& window : pooled) windows.emplace(window.held, window);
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
        node->held = window->second.held;
        windows.erase(window);
      } else if (node->sourcefile->GetCompleteFile() && item.second.file) {
        // A repair reads the blocks of a complete copy's file as they are:
        // it keeps the window it had, shared with the block now there.
        node->datablock->SetLocation(item.second.file, item.second.offset);
        node->held = item.second.held;
      } else {
        node->datablock->ClearLocation();
        node->held = 0;
      }
    }
  }
  spareplaces.clear();
}

void VerificationHashTable::LendPlacesToIdenticalBlocks() {
  for (VerificationHashNode* head : identicalheads) {
    // The lender: the placed block whose place holds the most bytes of the
    // content (a full block ending in zeros and a short last block share
    // their key; where only the short one was matched, the bytes after it
    // were never compared). Among equals, the least file name and offset:
    // which window a scan took first does not matter.
    const VerificationHashNode* lender = nullptr;
    auto before = [](const VerificationHashNode* a, const VerificationHashNode* b) {
      return PlaceLess(a->datablock->GetDiskFile(), a->datablock->GetOffset(), b->datablock->GetDiskFile(),
                       b->datablock->GetOffset());
    };
    uint64_t lent = 0;
    for (const VerificationHashNode* node = head; node; node = node->same) {
      if (!node->datablock || !node->datablock->IsPlaced()) continue;
      const uint64_t held = HeldAtPlace(node);
      if (!lender || held > lent || (held == lent && before(node, lender))) {
        lender = node;
        lent = held;
      }
    }
    if (!lender) continue;
    DiskFile* const file = lender->datablock->GetDiskFile();
    const uint64_t offset = lender->datablock->GetOffset();
    // What the file holds from there on, for a block to count as present
    // only where it is read whole.
    const uint64_t infile = file->FileSize() > offset ? file->FileSize() - offset : 0;
    for (VerificationHashNode* node = head; node; node = node->same) {
      DataBlock* block = node->datablock;
      if (!block || block->IsPlaced() || block->GetLength() > std::min(lent, infile)) continue;
      block->SetLocation(file, offset);
      node->held = lent;
    }
  }
}

VerificationHashNode* VerificationHashTable::LookupBlock(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint,
                                                         FileCheckSummer& scanner) {
  return Lookup(suggested, hint, scanner, nullptr);
}

VerificationHashNode* VerificationHashTable::FindAndPlaceBlock(VerificationHashNode* suggested,
                                                               Riv2EvedererSourceFile* hint, FileCheckSummer& scanner,
                                                               BlocksFoundInFile& found) {
  VerificationHashNode* result = Lookup(suggested, hint, scanner, &found);
  if (result) {
    found.blocks.insert(result);
    found.offsets.emplace(scanner.Offset(), result);
  } else if (loadedblocksize != 0 && scanner.Offset() % loadedblocksize == 0) {
    found.missedwindows.emplace(scanner.Offset(), scanner.Checksum());
  }
  return result;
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
                                                    FileCheckSummer& scanner, BlocksFoundInFile* found) {
  if (!buckets) return nullptr;
  const bool place = found != nullptr;  // a step of a scan records what it finds; a query changes nothing
  // A block found in this file already is not there again: the window is
  // some other data (or a spare copy), and the scan slides on over it.
  if (FoundHere(found, suggested)) suggested = nullptr;

  // The tree and the keys never change during scanning, and the hashes depend
  // on the scanner alone: everything up to the placement rules runs unlocked,
  // so most positions (no CRC-32 match) take no lock at all.
  if (suggested && !suggested->next && ShortLastBlockHeld(*suggested, scanner)) {
    const uint64_t held = place ? ShortLastBlockWindowHeld(*suggested, scanner) : 0;
    std::lock_guard<std::mutex> lock(placementmutex);
    if (place) PlaceBlock(suggested, scanner.GetDiskFile(), scanner.Offset(), held);
    return suggested;
  }
  // A window that runs past the end of the file holds only a block of
  // exactly the bytes left (Fits): without one of its CRC-32, nothing is
  // there, and the MD5 of the window, with all the zeros that pad it, is
  // not taken.
  const uint64_t remaining = scanner.FileSize() - scanner.Offset();
  if (remaining < scanner.BlockSize() && shortblocks.count({scanner.Checksum(), remaining}) == 0) return nullptr;
  bool suggestionmatches = false;
  VerificationHashNode* const match = WindowMatch(suggested, scanner, suggestionmatches);
  if (!match) return nullptr;

  std::lock_guard<std::mutex> lock(placementmutex);
  if (match->same) {
    VerificationHashNode* const result =
        ChooseIdenticalBlock(match, suggestionmatches ? suggested : nullptr, hint, scanner, found);
    if (result && place) PlaceIdenticalBlock(result, match, scanner);
    return result;
  }
  VerificationHashNode* const result = ChooseSingleBlock(match, suggested, suggestionmatches, scanner, found);
  if (result && place) PlaceBlock(result, scanner.GetDiskFile(), scanner.Offset(), WindowHeld(scanner));
  return result;
}

bool VerificationHashTable::FoundHere(const BlocksFoundInFile* found, const VerificationHashNode* node) {
  return found && node && found->blocks.count(node) != 0;
}

bool VerificationHashTable::Fits(const VerificationHashNode* node, const FileCheckSummer& scanner) {
  // A full block matched by a window that runs past the end of the file ends
  // in the zeros that pad the window, which the file does not hold: recorded
  // there it would never count as present. It is taken only where it fits.
  const uint64_t remaining = scanner.FileSize() - scanner.Offset();
  return remaining >= scanner.BlockSize() || remaining == node->length;
}

uint64_t VerificationHashTable::WindowHeld(const FileCheckSummer& scanner) {
  return std::min(scanner.BlockSize(), scanner.FileSize() - scanner.Offset());
}

uint64_t VerificationHashTable::ShortLastBlockWindowHeld(const VerificationHashNode& last, FileCheckSummer& scanner) {
  // Zeros after the block (or the end of the file) make the whole window
  // the block's content: an identical block of any length lies there too.
  // Else only the block's own bytes are known.
  const bool whole = scanner.Checksum() == last.crc && scanner.Hash() == last.hash;
  return whole ? WindowHeld(scanner) : last.length;
}

bool VerificationHashTable::ShortLastBlockHeld(const VerificationHashNode& last, FileCheckSummer& scanner) {
  // A file's last block may be short: compare it zero-filled, whatever
  // follows it in the window, and whether or not it is placed; but only
  // where the file holds all of its bytes (zeros past the end of the file
  // would match a block ending in zeros that is not there).
  const uint64_t length = last.length;
  const bool held = scanner.FileSize() - scanner.Offset() >= length;
  return held && scanner.ShortChecksum(length) == last.crc && scanner.ShortHash(length) == last.hash;
}

VerificationHashNode* VerificationHashTable::WindowMatch(VerificationHashNode* suggested, FileCheckSummer& scanner,
                                                         bool& suggestionmatches) const {
  const uint32_t crc = scanner.Checksum();
  // The window's MD5 is taken only when some block has its CRC-32, and once.
  bool hashknown = false;
  MD5Hash windowhash;
  suggestionmatches = false;
  if (suggested && suggested->next && suggested->crc == crc) {
    windowhash = scanner.Hash();
    hashknown = true;
    suggestionmatches = (windowhash == suggested->hash);
  }

  VerificationHashNode* node = buckets[crc & mask];
  while (node && node->crc != crc) node = node->crc < crc ? node->right : node->left;
  if (!node) return nullptr;
  if (!hashknown) windowhash = scanner.Hash();
  return VerificationHashNode::Find(node, crc, windowhash);
}

void VerificationHashTable::IdenticalBlocks::Add(VerificationHashNode* node) {
  all.push_back(node);
  byfile[node->sourcefile].push_back(node);
  byoffset[node->offset].push_back(node);
}

VerificationHashNode* VerificationHashTable::FirstEligible(const std::vector<VerificationHashNode*>& list,
                                                           const FileCheckSummer& scanner, BlocksFoundInFile* found) {
  size_t first = 0;
  if (found) {
    // Those before the first not found are passed over once per scan.
    size_t& prefix = found->foundprefix[&list];
    while (prefix < list.size() && FoundHere(found, list[prefix])) ++prefix;
    first = prefix;
  }
  // A window that does not run past the end of the file fits any of them:
  // then the first is taken at once.
  for (size_t i = first; i < list.size(); ++i) {
    if (!FoundHere(found, list[i]) && Fits(list[i], scanner)) return list[i];
  }
  return nullptr;
}

VerificationHashNode* VerificationHashTable::ChooseIdenticalBlock(VerificationHashNode* head,
                                                                  VerificationHashNode* expected,
                                                                  Riv2EvedererSourceFile* hint,
                                                                  const FileCheckSummer& scanner,
                                                                  BlocksFoundInFile* found) const {
  // Which of identical blocks a window is taken for does not depend on what
  // the scans of other files found, so that a file is walked the same way
  // whatever order the file threads run in: the expected next block, else a
  // block whose own place in its own target file this window is, else the
  // hint's first, else the first, among those not found in this file yet
  // that fit.
  if (expected && !FoundHere(found, expected) && Fits(expected, scanner)) return expected;
  const IdenticalBlocks& blocks = identical.at(head);
  const auto atoffset = blocks.byoffset.find(scanner.Offset());
  if (atoffset != blocks.byoffset.end()) {
    // Each offset is reached once per scan: this list is walked once.
    for (VerificationHashNode* candidate : atoffset->second) {
      if (IsNaturalPlace(candidate, scanner) && !FoundHere(found, candidate) && Fits(candidate, scanner)) {
        return candidate;
      }
    }
  }
  const auto ofhint = hint ? blocks.byfile.find(hint) : blocks.byfile.end();
  if (ofhint != blocks.byfile.end()) {
    if (VerificationHashNode* candidate = FirstEligible(ofhint->second, scanner, found)) return candidate;
  }
  return FirstEligible(blocks.all, scanner, found);
}

void VerificationHashTable::PlaceIdenticalBlock(VerificationHashNode* node, VerificationHashNode* head,
                                                const FileCheckSummer& scanner) {
  // A block placed elsewhere stays there unless this is its own place; this
  // window is then kept for the identical blocks that find none, and the
  // windows left over are reassigned after the scans.
  DiskFile* const before = node->datablock ? node->datablock->GetDiskFile() : nullptr;
  const bool moves = before && (before != scanner.GetDiskFile() || node->datablock->GetOffset() != scanner.Offset());
  if (moves && !IsNaturalPlace(node, scanner)) {
    spareplaces[head].push_back({scanner.GetDiskFile(), scanner.Offset(), WindowHeld(scanner)});
    return;
  }
  PlaceBlock(node, scanner.GetDiskFile(), scanner.Offset(), WindowHeld(scanner));
}

VerificationHashNode* VerificationHashTable::ChooseSingleBlock(VerificationHashNode* match,
                                                               VerificationHashNode* suggested, bool suggestionmatches,
                                                               const FileCheckSummer& scanner,
                                                               const BlocksFoundInFile* found) {
  if (suggestionmatches && !IsPlaced(suggested) && Fits(suggested, scanner)) return suggested;
  if (FoundHere(found, match)) return nullptr;
  // A file with a complete copy elsewhere: only its own target may still
  // claim its blocks (and then displaces that copy).
  if (match->sourcefile->GetCompleteFile() && match->sourcefile->GetTargetFile() != scanner.GetDiskFile()) {
    return nullptr;
  }
  if (!Fits(match, scanner)) return nullptr;
  if (match->firstblock && scanner.Offset() == 0) return match;
  if (match == suggested) {
    const bool elsewhere = match->datablock && match->datablock->GetDiskFile() != scanner.GetDiskFile();
    return (!IsPlaced(match) || elsewhere) ? match : nullptr;
  }
  return IsPlaced(match) ? nullptr : match;
}

void VerificationHashTable::PlaceBlock(VerificationHashNode* node, DiskFile* file, uint64_t offset, uint64_t held) {
  DataBlock* const block = node->datablock;
  if (!block) return;
  DiskFile* const before = block->GetDiskFile();
  if (before && (before != file || block->GetOffset() != offset)) {
    // An identical block may want the window given up here.
    const VerificationHashNode* head = ChainHead(node);
    if (head && head->same) spareplaces[head].push_back({before, block->GetOffset(), HeldAtPlace(node)});
  }
  // Matched again where it lies: what was compared there adds up.
  const bool same = before == file && block->GetOffset() == offset;
  block->SetLocation(file, offset);
  node->held = same ? std::max(node->held, held) : held;
}

VerificationHashNode* VerificationHashTable::ChainHead(const VerificationHashNode* node) const {
  return VerificationHashNode::Find(buckets[node->crc & mask], node->crc, node->hash);
}

bool VerificationHashTable::FindAtOwnPlaces(Riv2EvedererSourceFile* record, DiskFile* file, BlocksFoundInFile& found,
                                            uint32_t& credited) {
  credited = 0;
  const auto first = firstnodes.find(record);
  if (first == firstnodes.end() || record->GetTargetFile() != file) return true;
  const uint64_t filesize = file->FileSize();
  const uint64_t blocksize = loadedblocksize;
  std::vector<uint8_t> buffer;
  for (VerificationHashNode* node = first->second; node; node = node->next) {
    if (found.blocks.count(node) != 0) continue;
    // A block of the same length matched there holds the window's bytes; a
    // block of another length may still lie there too (a file's short last
    // block that begins another, longer block), which the bytes tell.
    const auto matched = found.offsets.find(node->offset);
    if (matched != found.offsets.end() && matched->second->length == node->length) continue;
    if (node->offset > filesize || filesize - node->offset < node->length) continue;
    // The window there was the block's bytes and the zeros after them when
    // the block is whole, or the file ends with it.
    const auto missed = found.missedwindows.find(node->offset);
    if (missed != found.missedwindows.end() && missed->second != node->crc &&
        (node->length == blocksize || filesize - node->offset == node->length))
      continue;
    // Which of identical blocks the scans of other files took does not
    // decide what this file holds: one of them is taken to its own place
    // here in any case, and the window it had goes to the others.
    const bool identical = ChainHead(node)->same != nullptr;
    if (!identical) {
      std::lock_guard<std::mutex> lock(placementmutex);
      if (IsPlaced(node)) continue;
    }

    // At most the file's size: the block size itself may be far larger.
    if (buffer.size() < node->length) buffer.resize(node->length);
    if (!file->Read(node->offset, buffer.data(), node->length)) return false;
    uint32_t crc = CRC32_Calc(buffer.data(), node->length);
    if (node->length < blocksize) crc = ~CRCUpdateBlock(~crc, blocksize - node->length);
    if (crc != node->crc) continue;
    MD5Single context;
    context.update(buffer.data(), node->length);
    if (node->length < blocksize) context.updateZero(blocksize - node->length);
    MD5Hash hash;
    context.end(hash);
    if (hash != node->hash) continue;

    std::lock_guard<std::mutex> lock(placementmutex);
    if (!identical && IsPlaced(node)) continue;  // found elsewhere meanwhile
    // Only the block's own bytes were compared here.
    PlaceBlock(node, file, node->offset, node->length);
    found.blocks.insert(node);
    found.offsets.emplace(node->offset, node);
    ++credited;
  }
  return true;
}
