// The processing controller over recording back ends: how slices are split,
// how the back ends' answers are combined, and how results are joined.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "processing/controller.h"

namespace {

// A back end that records what it is given and answers as told.
class RecordingBackend : public IPAR2ProcBackend {
 public:
  struct Input {
    const void* buffer;
    uint64_t size;
    int inputNum;  // -1 when coefficients were given
    const uint16_t* coefficients;
  };

  std::vector<Input> inputs;
  std::vector<uint64_t> currentSizes;
  uint64_t sliceSize = 0;
  int canAddAnswer = 0;
  bool acceptSliceSize = true;
  bool acceptDummy = true;
  bool fillAnswer = true;
  int flushes = 0, endInputs = 0, fills = 0;
  std::vector<int> dummies;
  bool outputValue = true;
  uint8_t outputByte = 0xAB;
  bool throwOnEnd = false;
  bool incomplete = false;
  bool passIncomplete() const override { return incomplete; }
  // As if nothing of this pass had reached the compute stage.
  void computedNothing() { processingAdd = false; }

  void run_kernel(uint32_t, uint32_t) override {}
  void _deinit() override {}
  void setSliceSize(uint64_t size) override { sliceSize = size; }
  bool setCurrentSliceSize(uint64_t size) override {
    currentSizes.push_back(size);
    return acceptSliceSize;
  }
  bool setRecoverySlices(uint32_t count, const uint16_t*) override {
    outputExponents.assign(count, 1);
    return true;
  }
  int canAdd() const override { return canAddAnswer; }
  std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool) override {
    inputs.push_back({buffer, size, inputNum, nullptr});
    processingAdd = true;
    return ready();
  }
  std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool) override {
    inputs.push_back({buffer, size, -1, coefficients});
    processingAdd = true;
    return ready();
  }
  bool dummyInput(uint16_t inputNum, bool) override {
    if (acceptDummy) dummies.push_back(inputNum);
    return acceptDummy;
  }
  bool fillInput(const void*) override {
    fills++;
    return fillAnswer;
  }
  void flush() override { flushes++; }
  std::future<void> endInput() override {
    endInputs++;
    std::promise<void> p;
    if (throwOnEnd)
      p.set_exception(std::make_exception_ptr(std::runtime_error("backend failed")));
    else
      p.set_value();
    return p.get_future();
  }
  std::future<bool> getOutput(uint32_t, void* buffer) override {
    // Writes its part of the caller's buffer, one past what it owns is not touched.
    uint64_t part = currentSizes.empty() ? sliceSize : currentSizes.back();
    std::memset(buffer, outputByte, part);
    std::promise<bool> p;
    p.set_value(outputValue);
    return p.get_future();
  }
  void waitForAdd() override {}
  void freeProcessingMem() override {}

 private:
  static std::future<void> ready() {
    std::promise<void> p;
    p.set_value();
    return p.get_future();
  }
};

struct Range {
  uint64_t offset, size;
};

struct AllocationCase {
  const char* name;
  uint64_t sliceSize;
  std::vector<Range> ranges;  // sizes relative to the slice; see below
  bool accepted;
};

// Tiling rules: the ranges must cover [0, S) exactly, without gap or overlap,
// with even offsets and even sizes except for a range ending at S.
TEST(ProcessingControllerInit, AcceptsExactlyTheTilingsOfTheSlice) {
  const uint64_t S = 1001;  // odd: the last range may have an odd size
  const std::vector<AllocationCase> cases = {
      {"one back end over the slice", S, {{0, S}}, true},
      {"one back end not starting at 0", S, {{2, S - 2}}, false},
      {"one back end too short", S, {{0, S - 2}}, false},
      {"two back ends, odd size at the end", S, {{0, 4}, {4, S - 4}}, true},
      {"odd offset and overlap", S, {{0, 4}, {3, S - 3}}, false},
      {"odd size not at the end", S, {{0, 2}, {2, 1}, {3, S - 3}}, false},
      {"gap", S, {{0, 4}, {6, S - 6}}, false},
      {"order does not matter", S, {{4, S - 4}, {0, 4}}, true},
      {"three back ends out of order", S, {{500, S - 500}, {0, 200}, {200, 300}}, true},
      {"range inside another", S, {{0, S}, {10, 20}}, false},
      {"beyond the slice", S, {{0, 4}, {4, S}}, false},
  };
  for (const auto& c : cases) {
    std::vector<RecordingBackend> backends(c.ranges.size());
    std::vector<PAR2ProcBackendAlloc> allocs;
    for (size_t i = 0; i < c.ranges.size(); i++) allocs.push_back({&backends[i], c.ranges[i].offset, c.ranges[i].size});
    PAR2Proc proc;
    EXPECT_EQ(proc.init(c.sliceSize, allocs), c.accepted) << c.name;
    // Every back end has been told its size, whatever the verdict.
    for (size_t i = 0; i < c.ranges.size(); i++) EXPECT_EQ(backends[i].sliceSize, c.ranges[i].size) << c.name;
  }
}

TEST(ProcessingControllerCanAdd, CombinesTheBackEndsAnswers) {
  struct Case {
    std::vector<int> answers;
    int expected;
  };
  const std::vector<Case> cases = {
      {{}, 1}, {{2, 2}, 3}, {{2, 0}, 2}, {{0, 0}, 0}, {{1, 0}, 1}, {{0}, 0}, {{2}, 3}, {{1, 2}, 2},
  };
  for (const auto& c : cases) {
    std::vector<RecordingBackend> backends(c.answers.size());
    std::vector<PAR2ProcBackendAlloc> allocs;
    uint64_t offset = 0;
    for (size_t i = 0; i < c.answers.size(); i++) {
      backends[i].canAddAnswer = c.answers[i];
      allocs.push_back({&backends[i], offset, 8});
      offset += 8;
    }
    PAR2Proc proc;
    proc.init(offset, allocs);
    EXPECT_EQ(proc.canAdd(), c.expected);
  }
}

class TwoBackEnds : public ::testing::Test {
 protected:
  // Back end 0 covers [0, 64), back end 1 [64, 100).
  void SetUp() override {
    ASSERT_TRUE(proc.init(100, {{&first, 0, 64}, {&second, 64, 36}}));
    ASSERT_TRUE(proc.setRecoverySlices(3, nullptr));
    proc.beginPass();
  }
  RecordingBackend first, second;
  PAR2Proc proc;
  std::vector<uint8_t> data = std::vector<uint8_t>(100, 7);
};

TEST_F(TwoBackEnds, SplitsInputsAndSkipsBackEndsBeyondAShortInput) {
  uint16_t coefficients[3] = {1, 2, 3};
  proc.addInput(data.data(), 100, uint16_t(5), false).get();
  proc.addInput(data.data(), 70, coefficients, false).get();
  proc.addInput(data.data(), 64, uint16_t(6), false).get();  // ends where back end 1 starts
  proc.addInput(data.data(), 10, uint16_t(7), false).get();

  ASSERT_EQ(first.inputs.size(), 4u);
  ASSERT_EQ(second.inputs.size(), 2u);
  EXPECT_EQ(first.inputs[0].buffer, data.data());
  EXPECT_EQ(first.inputs[0].size, 64u);
  EXPECT_EQ(first.inputs[0].inputNum, 5);
  EXPECT_EQ(second.inputs[0].buffer, data.data() + 64);
  EXPECT_EQ(second.inputs[0].size, 36u);
  // A straddling back end gets only the bytes up to the input's length, and
  // the same coefficient list.
  EXPECT_EQ(second.inputs[1].size, 6u);
  EXPECT_EQ(second.inputs[1].coefficients, coefficients);
  EXPECT_EQ(first.inputs[1].coefficients, coefficients);
  EXPECT_EQ(first.inputs[3].size, 10u);
}

TEST_F(TwoBackEnds, OutputOfABackEndThatTookNothingIsZero) {
  proc.addInput(data.data(), 10, uint16_t(1), false).get();  // only back end 0
  second.computedNothing();
  std::vector<uint8_t> out(100, 0x55);
  EXPECT_TRUE(proc.getOutput(0, out.data()).get());
  for (size_t i = 0; i < 64; i++) ASSERT_EQ(out[i], 0xAB) << i;
  for (size_t i = 64; i < 100; i++) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(TwoBackEnds, ABackEndThatRefusedItsInputsFailsTheOutput) {
  proc.addInput(data.data(), 100, uint16_t(1), false).get();
  second.computedNothing();  // it computed nothing: its inputs were refused
  second.incomplete = true;
  std::vector<uint8_t> out(100);
  EXPECT_FALSE(proc.getOutput(0, out.data()).get());
}

TEST_F(TwoBackEnds, OutputIsTheAndOfTheBackEnds) {
  proc.addInput(data.data(), 100, uint16_t(1), false).get();
  std::vector<uint8_t> out(100);
  EXPECT_TRUE(proc.getOutput(0, out.data()).get());
  second.outputValue = false;
  EXPECT_FALSE(proc.getOutput(0, out.data()).get());
}

TEST_F(TwoBackEnds, PassWithoutInputGivesZeroOutputAtOnce) {
  std::vector<uint8_t> out(120, 0x55);
  auto future = proc.getOutput(2, out.data());
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  for (size_t i = 0; i < 100; i++) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[100], 0x55);  // only the slice is written
}

TEST_F(TwoBackEnds, EndInputFlushesEveryBackEndAndCarriesAFailure) {
  EXPECT_NO_THROW(proc.endInput().get());
  EXPECT_EQ(first.flushes, 1);
  EXPECT_EQ(second.flushes, 1);
  EXPECT_EQ(first.endInputs, 1);
  second.throwOnEnd = true;
  auto future = proc.endInput();
  EXPECT_THROW(future.get(), std::runtime_error);
  EXPECT_EQ(first.endInputs, 2);  // every back end was still asked
}

TEST_F(TwoBackEnds, DummyInputRetriesOnlyTheBackEndsThatWereBusy) {
  second.canAddAnswer = 2;
  EXPECT_FALSE(proc.dummyInput(100, 9, false));
  EXPECT_EQ(first.dummies, std::vector<int>({9}));
  EXPECT_TRUE(second.dummies.empty());
  second.canAddAnswer = 0;
  EXPECT_TRUE(proc.dummyInput(100, 9, false));
  EXPECT_EQ(first.dummies, std::vector<int>({9}));  // not taken twice
  EXPECT_EQ(second.dummies, std::vector<int>({9}));
  // Once all took it the sets are cleared: the same number is a new input.
  EXPECT_TRUE(proc.dummyInput(100, 9, false));
  EXPECT_EQ(first.dummies.size(), 2u);
}

TEST_F(TwoBackEnds, DummyInputThatABackEndRefusesIsNotCountedAsTaken) {
  second.acceptDummy = false;
  EXPECT_FALSE(proc.dummyInput(100, 3, false));
  second.acceptDummy = true;
  EXPECT_TRUE(proc.dummyInput(100, 3, false));
  EXPECT_EQ(first.dummies.size(), 1u);
  EXPECT_EQ(second.dummies.size(), 1u);
}

TEST_F(TwoBackEnds, FillInputStopsAskingABackEndOnceItIsFull) {
  second.fillAnswer = false;
  EXPECT_FALSE(proc.fillInput(data.data(), 100));
  second.fillAnswer = true;
  EXPECT_TRUE(proc.fillInput(data.data(), 100));
  EXPECT_EQ(first.fills, 1);
  EXPECT_EQ(second.fills, 2);
  EXPECT_TRUE(proc.fillInput(data.data(), 100));
  EXPECT_EQ(first.fills, 1);
}

TEST(ProcessingControllerSliceSize, SeveralBackEndsAreDealtPartsInOrder) {
  RecordingBackend a, b, c;
  PAR2Proc proc;
  ASSERT_TRUE(proc.init(30, {{&a, 0, 10}, {&b, 10, 10}, {&c, 20, 10}}));
  EXPECT_TRUE(proc.setCurrentSliceSize(15));
  EXPECT_EQ(a.currentSizes.back(), 10u);
  EXPECT_EQ(b.currentSizes.back(), 5u);
  EXPECT_EQ(c.currentSizes.back(), 0u);
  EXPECT_EQ(proc.backendEntries()[1].currentOffset, 10u);
  EXPECT_EQ(proc.backendEntries()[2].currentOffset, 15u);
  // More than the capacity: refused with nothing changed.
  size_t calls = a.currentSizes.size();
  EXPECT_FALSE(proc.setCurrentSliceSize(31));
  EXPECT_EQ(a.currentSizes.size(), calls);
  EXPECT_EQ(proc.getCurrentSliceSize(), 15u);
  // A refusing back end stops the calls to the later ones.
  b.acceptSliceSize = false;
  size_t callsC = c.currentSizes.size();
  EXPECT_FALSE(proc.setCurrentSliceSize(30));
  EXPECT_EQ(c.currentSizes.size(), callsC);
}

TEST(ProcessingControllerSliceSize, ExplicitPartsMustTileTheSlice) {
  RecordingBackend a, b;
  PAR2Proc proc;
  ASSERT_TRUE(proc.init(20, {{&a, 0, 10}, {&b, 10, 10}}));
  EXPECT_TRUE(proc.setCurrentSliceSize(16, {{0, 8}, {8, 8}}));
  EXPECT_FALSE(proc.setCurrentSliceSize(16, {{0, 8}, {10, 6}}));
  EXPECT_FALSE(proc.setCurrentSliceSize(16, {{0, 16}}));
}

TEST(ProcessingControllerSliceSize, OneBackEndGrowsItsCapacity) {
  RecordingBackend a;
  PAR2Proc proc;
  ASSERT_TRUE(proc.init(10, {{&a, 0, 10}}));
  EXPECT_TRUE(proc.setCurrentSliceSize(40));
  EXPECT_EQ(a.currentSizes.back(), 40u);
  EXPECT_EQ(proc.backendEntries()[0].allocSliceSize, 40u);
}

}  // namespace
