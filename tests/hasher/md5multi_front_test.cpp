/*
 * Checks how a level splits a region count among back-end classes, and that the front working to
 * such a split gives correct digests. The plan tests compare tables of expected classes and spare
 * lanes with what the planner returns, without hashing anything. The parameterized tests set the
 * process-wide level first, then build a front and take it through update, end and get, comparing
 * the results with the reference MD5. They also use the plan to work out which lanes of the last
 * back end are spare.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "hasher/md5multi.h"
#include "md5multi_members.h"
#include "reference_hashes.h"

// The allocation-failure test asks for impossible sizes; under
// AddressSanitizer that must come back as a failure, not a report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// Which class serves a remainder r (1 <= r < the wide class's regions): the
// first row whose upper bound is at least r.
struct RemainderRange {
  // Inclusive bound. A remainder of 3 skips the rows for 1 and 2 and takes the row for 4, which
  // leaves one lane spare.
  int upTo;
  MD5MultiClass cls;
};
// The rows of `remainders` must ascend, because the lookup stops at the first match, and the last
// bound must be one less than the lane count of `wide`, or some remainder would find no class.
struct LevelPlan {
  MD5MultiLevels level;
  MD5MultiClass wide;
  std::vector<RemainderRange> remainders;
};

// The expected plan is rebuilt by division: one wide object for each full group, then at most one
// object for what is left. At the AVX2 level 37 regions are 2 * 16 + 5, so two MD5MULTI2_AVX2 come
// first, then one MD5MULTI_AVX2 whose 8 lanes leave 3 spare.
TEST(MD5MultiPlan, WideObjectsFirstThenTheRemaindersClass) {
  const LevelPlan table[] = {
      {MD5MULT_SCALAR, MD5MULTI2_SCALAR, {{1, MD5MULTI_SCALAR}}},
      {MD5MULT_SSE,
       MD5MULTI2_SSE,
       {{1, MD5MULTI_SCALAR}, {2, MD5MULTI2_SCALAR}, {4, MD5MULTI_SSE}, {7, MD5MULTI2_SSE}}},
      {MD5MULT_AVX2,
       MD5MULTI2_AVX2,
       {{1, MD5MULTI_SCALAR}, {2, MD5MULTI2_SCALAR}, {4, MD5MULTI_SSE}, {8, MD5MULTI_AVX2}, {15, MD5MULTI2_AVX2}}},
      {MD5MULT_XOP,
       MD5MULTI2_XOP,
       {{1, MD5MULTI_SCALAR}, {2, MD5MULTI2_SCALAR}, {4, MD5MULTI_XOP}, {7, MD5MULTI2_XOP}}},
      {MD5MULT_AVX512F,
       MD5MULTI2_AVX512,
       {{1, MD5MULTI_SCALAR},
        {2, MD5MULTI2_SCALAR},
        {4, MD5MULTI_SSE},
        {8, MD5MULTI_AVX2},
        {16, MD5MULTI_AVX512},
        {31, MD5MULTI2_AVX512}}},
      {MD5MULT_AVX512VL,
       MD5MULTI2_AVX512,
       {{1, MD5MULTI_SCALAR},
        {2, MD5MULTI2_SCALAR},
        {4, MD5MULTI_AVX512_128},
        {8, MD5MULTI_AVX512_256},
        {16, MD5MULTI_AVX512},
        {31, MD5MULTI2_AVX512}}},
  };
  for (const LevelPlan& row : table) {
    const int wide = md5multi_classRegions(row.wide);
    for (int fullObjects : {0, 2}) {
      // 31 is the largest remainder of the 32-lane class. For narrower classes r runs past the
      // wide count, so both the number of wide objects and the remainder are taken from `regions`
      // and not from the loop variables.
      for (int r = 0; r <= 31; ++r) {
        const int regions = fullObjects * wide + r;
        std::vector<MD5MultiClass> expected(regions / wide, row.wide);
        // Stays 0 when the wide class divides the count exactly, since the last object then has a
        // region in every lane.
        int spare = 0;
        const int remainder = regions % wide;
        if (remainder) {
          for (const RemainderRange& range : row.remainders)
            if (remainder <= range.upTo) {
              expected.push_back(range.cls);
              spare = md5multi_classRegions(range.cls) - remainder;
              break;
            }
        }
        const MD5MultiPlan plan = md5multi_plan(row.level, regions);
        EXPECT_EQ(plan.backEnds, expected) << "level " << row.level << ", " << regions << " regions";
        EXPECT_EQ(plan.lastSpareLanes, spare) << "level " << row.level << ", " << regions << " regions";
      }
    }
  }
  // Levels of other processor families, and values outside the list, plan
  // as "Scalar"; no regions plan nothing.
  for (int other : {6, 7, -1, 99})
    EXPECT_EQ(md5multi_plan(static_cast<MD5MultiLevels>(other), 5).backEnds,
              (std::vector<MD5MultiClass>{MD5MULTI2_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_SCALAR}));
  EXPECT_TRUE(md5multi_plan(MD5MULT_AVX2, 0).backEnds.empty());
}

// A level is offered only when every class it constructs is built; levels
// of other processor families never are.
TEST(MD5MultiPlan, LevelsAvailableOnlyWithAllTheirClasses) {
  // `available` must be in ascending level order, since it is compared as a whole with a list
  // filled by a rising loop.
  struct Case {
    const char* missing;
    std::vector<MD5MultiClass> unbuilt;
    std::vector<MD5MultiLevels> available;
  };
  // A missing class can take away levels whose plan rows do not name it: without MD5MULTI_SSE only
  // the scalar level is expected, although XOP and AVX512VL serve a remainder of 4 with classes of
  // their own.
  const Case cases[] = {
      {"nothing", {}, {MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_AVX2, MD5MULT_XOP, MD5MULT_AVX512F, MD5MULT_AVX512VL}},
      {"the XOP pair",
       {MD5MULTI_XOP, MD5MULTI2_XOP},
       {MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_AVX2, MD5MULT_AVX512F, MD5MULT_AVX512VL}},
      {"one remainder class of level 5 only",
       {MD5MULTI_AVX512_256},
       {MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_AVX2, MD5MULT_XOP, MD5MULT_AVX512F}},
      {"the AVX2 single set", {MD5MULTI_AVX2}, {MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_XOP}},
      {"the SSE2 single set", {MD5MULTI_SSE}, {MD5MULT_SCALAR}},
      {"the widest AVX-512 class", {MD5MULTI2_AVX512}, {MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_AVX2, MD5MULT_XOP}},
      {"the scalar pair", {MD5MULTI2_SCALAR}, {}},
  };
  for (const Case& c : cases) {
    // Indexed by the class value, so each entry has to be set before the missing classes are
    // cleared.
    bool built[kMD5MultiClassCount];
    for (bool& b : built) b = true;
    for (MD5MultiClass cls : c.unbuilt) built[cls] = false;
    std::vector<MD5MultiLevels> available;
    // Starts below the first level and ends one past the last, so a value outside the list that
    // was wrongly accepted would show up as an extra entry.
    for (int level = -1; level <= MD5MULT_SVE2 + 1; ++level)
      if (md5multi_levelAvailableWith(static_cast<MD5MultiLevels>(level), built))
        available.push_back(static_cast<MD5MultiLevels>(level));
    EXPECT_EQ(available, c.available) << "without " << c.missing;
  }

  // Availability is about what was built and not about the processor, so these expectations do not
  // depend on the machine running the test.
  for (int level = MD5MULT_SCALAR; level <= MD5MULT_AVX512VL; ++level)
    EXPECT_TRUE(md5multi_levelAvailable(static_cast<MD5MultiLevels>(level))) << level;
  for (int other : {int(MD5MULT_NEON), int(MD5MULT_SVE2), -1, 8})
    EXPECT_FALSE(md5multi_levelAvailable(static_cast<MD5MultiLevels>(other))) << other;
  EXPECT_TRUE(MD5Multi_Scalar::isAvailable && MD5Multi2_Scalar::isAvailable && MD5Multi_SSE::isAvailable &&
              MD5Multi2_SSE::isAvailable && MD5Multi_XOP::isAvailable && MD5Multi2_XOP::isAvailable &&
              MD5Multi_AVX512_128::isAvailable && MD5Multi_AVX512_256::isAvailable && MD5Multi_AVX2::isAvailable &&
              MD5Multi2_AVX2::isAvailable && MD5Multi_AVX512::isAvailable && MD5Multi2_AVX512::isAvailable);
}

// The constructor is the only call in the statement, so the exception has to come from there,
// before any update.
TEST(MD5MultiFront, FewerThanOneRegionIsRefused) {
  for (int bad : {0, -1, INT_MIN}) EXPECT_THROW(MD5Multi front(bad), std::invalid_argument) << bad;
}

class MD5MultiFrontLevel : public ::testing::TestWithParam<MD5MultiLevels> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no back end is entered that the
  // processor cannot execute.
  void SetUp() override {
    if (!members::levelRunnable(GetParam()))
      GTEST_SKIP() << hasherMD5Multi_methodName(GetParam()) << " cannot run here";
  }
};

// Every region count from 1 to 70: full wide objects, every remainder class
// and spare lanes. get writes exactly 16 bytes per region; get1 of a spare
// lane returns the digest of the region repeated there, past every lane
// nothing.
TEST_P(MD5MultiFrontLevel, DigestsOfOneToSeventyRegions) {
  // Declared before the fronts so that they are built under this level and destroyed before the
  // previous level is put back.
  members::UseMultiLevel use(GetParam());
  // Two MD5 blocks and 3 bytes. The cut at 70 leaves 6 bytes pending after the first block; the
  // remaining 61 complete the second block and leave 3 for the final padding.
  const size_t len = 131;
  std::vector<std::vector<uint8_t>> contents;
  std::vector<std::string> expected;
  for (int r = 0; r < 70; ++r) {
    // A seed of its own for each region makes a digest delivered to the wrong lane visible.
    contents.push_back(reference::pattern(len, 500 + r));
    expected.push_back(reference::hex(reference::md5(contents.back().data(), len)));
  }
  for (int regions = 1; regions <= 70; ++regions) {
    SCOPED_TRACE(std::to_string(regions) + " regions");
    MD5Multi front(regions);
    std::vector<const void*> first(regions), second(regions);
    for (int r = 0; r < regions; ++r) {
      first[r] = contents[r].data();
      second[r] = contents[r].data() + 70;
    }
    front.update(first.data(), 70);
    // An empty update between the two parts must leave the 6 pending bytes as they are.
    front.update(second.data(), 0);
    front.update(second.data(), len - 70);
    front.end();

    // The last 16 bytes are a guard that get must not touch.
    std::vector<uint8_t> out(16 * regions + 16, 0xA5);
    front.get(out.data());
    for (size_t i = 16 * regions; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "get wrote past its output";
    for (int r = 0; r < regions; ++r) {
      MD5Hash h;
      std::memcpy(h.hash, out.data() + 16 * r, 16);
      EXPECT_EQ(reference::hex(h), expected[r]) << "region " << r;
      uint8_t one[16];
      front.get1(r, one);
      EXPECT_EQ(std::memcmp(one, h.hash, 16), 0) << "get1(" << r << ")";
    }

    const MD5MultiPlan plan = md5multi_plan(GetParam(), regions);
    int lanes = 0;
    for (MD5MultiClass cls : plan.backEnds) lanes += md5multi_classRegions(cls);
    // Index of the first region held by the last back end. With 37 regions at the AVX2 level there
    // are 40 lanes and this is 32, so spare lanes 37 to 39 must return the digest of region 32.
    const int lastFirst = lanes - md5multi_classRegions(plan.backEnds.back());
    for (int spare = regions; spare < lanes; ++spare) {
      uint8_t one[16];
      front.get1(spare, one);
      MD5Hash h;
      std::memcpy(h.hash, one, 16);
      EXPECT_EQ(reference::hex(h), expected[lastFirst]) << "spare lane " << spare;
    }
    uint8_t untouched[16];
    std::memset(untouched, 0x5A, 16);
    front.get1(lanes, untouched);
    for (uint8_t b : untouched) ASSERT_EQ(b, 0x5A) << "get1 past every lane wrote";
  }
}

// The front finishes and restarts every back end: after reset, a new message
// of other regions gives their digests.
TEST_P(MD5MultiFrontLevel, ResetStartsEveryRegionOver) {
  members::UseMultiLevel use(GetParam());
  // 45 is no multiple of any level's wide class, so more than one back end has to be restarted, at
  // some levels including one with spare lanes.
  const int regions = 45;
  MD5Multi front(regions);
  std::vector<std::vector<uint8_t>> contents;
  std::vector<const void*> ptrs;
  for (int r = 0; r < regions; ++r) contents.push_back(reference::pattern(90, 900 + r));
  for (int r = 0; r < regions; ++r) ptrs.push_back(contents[r].data());
  // 90 bytes leave 26 pending after one block. The second message of 50 bytes fills no block, so
  // leftover bytes, an old length or an old state would change its digest.
  front.update(ptrs.data(), 90);
  front.end();
  front.reset();
  // Reversing the order gives every region other contents except the middle one, 22, which maps to
  // itself; the offset of 3 changes its message too.
  for (int r = 0; r < regions; ++r) ptrs[r] = contents[regions - 1 - r].data() + 3;
  front.update(ptrs.data(), 50);
  front.end();
  std::vector<uint8_t> out(16 * regions);
  front.get(out.data());
  for (int r = 0; r < regions; ++r) {
    MD5Hash h;
    std::memcpy(h.hash, out.data() + 16 * r, 16);
    EXPECT_EQ(h, reference::md5(contents[regions - 1 - r].data() + 3, 50)) << "region " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MD5MultiFrontLevel,
                         ::testing::Values(MD5MULT_SCALAR, MD5MULT_SSE, MD5MULT_AVX2, MD5MULT_XOP, MD5MULT_AVX512F,
                                           MD5MULT_AVX512VL),
                         [](const ::testing::TestParamInfo<MD5MultiLevels>& info) {
                           // The returned text becomes part of the test name, where GoogleTest
                           // accepts only letters, digits and underscores and no duplicates.
                           return std::string(hasherMD5Multi_methodName(info.param));
                         });

}  // namespace
