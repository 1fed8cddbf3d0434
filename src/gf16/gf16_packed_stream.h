// Where the blocks of one input or output lie in a packed buffer: the one
// address rule of the packed input and output buffers, for every layout, and
// its view from inside one chunk group.
// Chunk c of every item's stream is L = min(chunkLen, streamLen - c *
// chunkLen) bytes long and lies in chunk group c, at c * chunkLen * items;
// there the items form interleave groups of `interleave` (the last one
// narrower when items is not a multiple), group G at G * interleave * L, and
// block b of member k of a group of width m at (b * m + k) * blockLen from the
// group's start. Interleave 1 (every packed output buffer) makes an item's
// chunk contiguous at index * L.
//
// In an anonymous namespace, so that the per-processor objects that include
// it define no shared symbol.
#pragma once

#include <cstddef>

namespace {

struct Gf16PackedStream {
  char* base;
  size_t blockLen, chunkLen, streamLen;
  unsigned items, index, interleave;

  unsigned groupStart() const { return index / interleave * interleave; }
  unsigned groupWidth() const {
    const unsigned rest = items - groupStart();
    return rest < interleave ? rest : interleave;
  }
  // The distance from one of the item's blocks to its next within a chunk.
  size_t blockStep() const { return groupWidth() * blockLen; }
  size_t chunkWidth(size_t chunkStart) const {
    return chunkLen < streamLen - chunkStart ? chunkLen : streamLen - chunkStart;
  }

  // The block at stream offset `offset` (a multiple of blockLen).
  char* at(size_t offset) const {
    const size_t start = offset / chunkLen * chunkLen;
    return base + start * items + groupStart() * chunkWidth(start) + (index - groupStart()) * blockLen +
           (offset - start) / blockLen * blockStep();
  }

  // Calls f(block, stream offset) for the blocks at offsets [from, to), one
  // chunk at a time.
  template <class F>
  void forBlocks(size_t from, size_t to, F f) const {
    const size_t step = blockStep();
    size_t offset = from;
    while (offset < to) {
      const size_t start = offset / chunkLen * chunkLen;
      const size_t end = start + chunkWidth(start) < to ? start + chunkWidth(start) : to;
      char* block = at(offset);
      for (; offset < end; offset += blockLen, block += step) f(block, offset);
    }
  }
};

// Where input `input` of one chunk group of a packed input buffer lies, for
// the multi-region kernels: its first block, and the distance to its next
// block (the width of its interleave group in blocks). `group` is the chunk
// group's start, `len` the bytes per input in it.
struct Gf16GroupMember {
  const char* first;
  size_t step;
};

inline Gf16GroupMember gf16_group_member(const char* group, size_t len, unsigned inputPackSize, unsigned interleave,
                                         unsigned input, size_t blockLen) {
  const unsigned groupStart = input / interleave * interleave;
  const unsigned rest = inputPackSize - groupStart;
  const unsigned width = rest < interleave ? rest : interleave;
  return {group + groupStart * len + (input - groupStart) * blockLen, width * blockLen};
}

}  // namespace
