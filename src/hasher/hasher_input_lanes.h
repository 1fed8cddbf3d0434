// Field handling shared by the two-lane streaming hashers (lane 0 the block
// chain, lane 2 the file chain). Private to the hasher layer.
#pragma once
#include <cstdint>
#include <cstring>

#include "hasher/md5.h"

// Construction and reset: lanes 0 and 2 take the initial words; lanes 1 and
// 3 are zeroed too so that no uninitialised value is ever computed on.
static inline void hasher_lanes_init(uint32_t lanes[4][4]) {
  for (int i = 0; i < 4; ++i) {
    lanes[i][0] = lanes[i][2] = md5_initial_state[i];
    lanes[i][1] = lanes[i][3] = 0;
  }
}

static inline void hasher_lanes_reset_block(uint32_t lanes[4][4]) {
  for (int i = 0; i < 4; ++i) lanes[i][0] = md5_initial_state[i];
}

static inline void hasher_lanes_get(const uint32_t lanes[4][4], int lane, uint32_t words[4]) {
  for (int i = 0; i < 4; ++i) words[i] = lanes[i][lane];
}
