// Message-thread lifecycle: lazy start, FIFO, end and restart, destruction.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/message_thread.h"

namespace {

// Exercises MessageThread and its ThreadMessageQueue with a real pthread behind them. Most tests
// hand a Recorder's callback to a MessageThread, send heap-allocated ints, let end() or the
// destructor finish the thread, and then compare the logs with what was sent. The helper here
// reads niceness by kernel thread id, because Linux keeps it per thread. Two death tests run in
// child processes, since one expects an abort and the other restricts its whole process. The last
// two queue tests use ThreadMessageQueue directly, without a MessageThread.
int threadNice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// A message that records its value into a log shared with the test.
struct Recorder {
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<std::string> names;
  std::vector<int> nices;
  std::atomic<int> runs{0};

  // The callback captures this, so the Recorder has to outlive each thread running it; the tests
  // declare it before the MessageThread for that reason. One call covers one thread's whole life,
  // so runs, names and nices gain one entry per started thread, while seen gains one per message.
  MessageThread::Callback callback() {
    return [this](ThreadMessageQueue<void*>& q) {
      runs.fetch_add(1);
      // Linux limits a thread name to 15 characters plus the terminator, so 16 bytes always
      // suffice.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard<std::mutex> lock(mutex);
        names.emplace_back(name);
        nices.push_back(threadNice());
      }
      // A null message is the loop's only exit, so null can't be sent as ordinary data. Each
      // non-null message belongs to this loop, which deletes it after copying the value out.
      while (void* message = q.pop()) {
        int* value = static_cast<int*>(message);
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(*value);
        }
        delete value;
      }
    };
  }
};

TEST(MessageThread, NeverSentNothingStartsOrJoins) {
  Recorder recorder;
  { MessageThread thread(recorder.callback()); }
  EXPECT_EQ(recorder.runs.load(), 0);
}

TEST(MessageThread, HandlesMessagesInOrderBeforeEnding) {
  Recorder recorder;
  {
    MessageThread thread(recorder.callback());
    thread.name = "gf_transfer";
    for (int i = 0; i < 100; ++i) thread.send(new int(i));
    thread.end();
    EXPECT_FALSE(thread.isActive());
  }
  // The thread has ended by now, so the logs are read without the mutex.
  ASSERT_EQ(recorder.seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(recorder.seen[i], i);
  ASSERT_EQ(recorder.names.size(), 1u);
  EXPECT_EQ(recorder.names[0], "gf_transfer");
}

TEST(MessageThread, SendAfterEndStartsANewThread) {
  Recorder recorder;
  {
    MessageThread thread(recorder.callback());
    thread.send(new int(1));
    thread.end();
    thread.send(new int(2));  // joins the first thread, starts a second
    EXPECT_TRUE(thread.isActive());
    thread.send(new int(3));
  }
  // Two runs for three messages: 1 went to the first thread, 2 and 3 shared the second.
  EXPECT_EQ(recorder.runs.load(), 2);
  EXPECT_EQ(recorder.seen, (std::vector<int>{1, 2, 3}));
}

TEST(MessageThread, LongNamesAreShortenedAndLowPriorityStillRuns) {
  Recorder recorder;
  {
    MessageThread thread;
    thread.callback = recorder.callback();
    thread.lowPrio = true;
    thread.name = "a_rather_long_worker_name";
    thread.send(new int(7));
  }
  ASSERT_EQ(recorder.names.size(), 1u);
  EXPECT_EQ(recorder.names[0], std::string("a_rather_long_worker_name").substr(0, 15));
  EXPECT_EQ(recorder.seen, (std::vector<int>{7}));
}

// Linux keeps every time-sharing thread at the one priority, so a lowered
// thread must be one nice step below the thread that started it; the others
// keep its niceness, and at the last step there is nothing lower to take.
TEST(MessageThread, LowPriorityThreadsRunOneNiceStepBelowTheirCreator) {
  struct Case {
    int creatorNice;
    bool lowPrio;
    int expected;
  };
  const Case cases[] = {{0, true, 1}, {0, false, 0}, {5, true, 6}, {19, true, 19}, {19, false, 19}};
  for (const Case& c : cases) {
    // If the tests themselves run at nice 5, for example, both cases for 0 are skipped and those
    // for 5 and 19 still run.
    if (c.creatorNice < threadNice()) continue;  // a thread may not lower its own niceness
    SCOPED_TRACE("creator nice " + std::to_string(c.creatorNice) + (c.lowPrio ? ", lowered" : ", not lowered"));
    Recorder recorder;
    // A thread of its own takes the creator's niceness, so the test process
    // keeps its own.
    std::thread creator([&] {
      // A failed assertion here leaves only the lambda; the size check after the join then fails
      // too, as nothing was recorded.
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), c.creatorNice), 0);
      MessageThread thread(recorder.callback());
      thread.lowPrio = c.lowPrio;
      thread.send(new int(1));
    });
    creator.join();
    ASSERT_EQ(recorder.nices.size(), 1u);
    EXPECT_EQ(recorder.nices[0], c.expected);
  }
}

TEST(MessageThread, UnstartedObjectsMoveWithTheirSettings) {
  Recorder recorder;
  // Growing the vector may relocate its elements by moving them, which is allowed only before a
  // thread starts. All four are therefore in place before the first send.
  std::vector<MessageThread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back();
    workers.back().callback = recorder.callback();
    workers.back().name = "gf_worker";
  }
  for (int i = 0; i < 4; ++i) workers[i].send(new int(i));
  workers.clear();
  EXPECT_EQ(recorder.runs.load(), 4);
  // Four threads append concurrently in no fixed order, so only the number of values is checked.
  EXPECT_EQ(recorder.seen.size(), 4u);
}

TEST(MessageThreadDeathTest, MovingAStartedThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Recorder recorder;
        MessageThread thread(recorder.callback());
        thread.send(new int(1));
        MessageThread other(std::move(thread));
      },
      "threadCreated");
}

TEST(ThreadMessageQueue, PopBlocksUntilPush) {
  ThreadMessageQueue<void*> queue;
  int payload = 5;
  std::atomic<bool> popped{false};
  std::thread consumer([&] {
    void* item = queue.pop();
    EXPECT_EQ(item, &payload);
    popped = true;
  });
  // Gives a pop() that wrongly returns early time to set the flag. A slow consumer can't cause a
  // false failure, since the flag stays false until something is pushed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(popped.load());
  queue.push(&payload);
  consumer.join();
  EXPECT_TRUE(popped.load());
}

TEST(ThreadMessageQueue, ManyProducersOneConsumerLoseNothing) {
  ThreadMessageQueue<void*> queue;
  constexpr int kProducers = 4, kEach = 1000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      // Each payload encodes its producer and index, plus one so that it is never null. Producer 2
      // at index 5 pushes 2006; the consumer subtracts one and splits 2005 into 2 and 5.
      for (int i = 0; i < kEach; ++i) queue.push(reinterpret_cast<void*>(static_cast<uintptr_t>(p * kEach + i + 1)));
    });
  std::vector<int> lastPerProducer(kProducers, -1);
  for (int n = 0; n < kProducers * kEach; ++n) {
    const int value = static_cast<int>(reinterpret_cast<uintptr_t>(queue.pop())) - 1;
    const int producer = value / kEach, index = value % kEach;
    // Strictly rising indexes also rule out duplicates, so 4000 successful pops account for every
    // item.
    ASSERT_GT(index, lastPerProducer[producer]);  // FIFO per producer
    lastPerProducer[producer] = index;
  }
  for (auto& t : producers) t.join();
}

}  // namespace

#include <sys/resource.h>

#include <fstream>
#include <system_error>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Caps the address space just above what is mapped now, so that a new
// thread's stack cannot be had.
bool capAddressSpace(rlimit& previous) {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  if (!(statm >> pages)) return false;
  getrlimit(RLIMIT_AS, &previous);
  rlimit cap = previous;
  // Only the soft limit changes; the hard limit is copied from previous, so the caller can raise
  // the soft one again without privileges.
  cap.rlim_cur = (pages + 256) * 4096;  // 1 MiB of head room, far below a stack
  return setrlimit(RLIMIT_AS, &cap) == 0;
}

// The child reports through its exit code: 2 if the cap failed, send() did not throw or the object
// still counts as active, 3 if the callback ran more than once, and 0 otherwise.
TEST(MessageThreadDeathTest, FailedStartLeavesTheObjectIdleAndRetryable) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve the address space this test caps";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Recorder recorder;
        MessageThread thread(recorder.callback());
        int* first = new int(1);
        rlimit previous{};
        bool threw = false;
        if (capAddressSpace(previous)) {
          try {
            thread.send(first);
          } catch (const std::system_error&) {
            threw = true;
          }
          // The old limit must return before the second send(), which needs room for a thread
          // stack.
          setrlimit(RLIMIT_AS, &previous);
        }
        if (!threw || thread.isActive()) std::_Exit(2);
        delete first;  // not queued
        thread.send(new int(2));
        thread.end();
        std::_Exit(recorder.runs.load() <= 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
