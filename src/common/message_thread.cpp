#include "common/message_thread.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/thread_platform.h"

MessageThread::~MessageThread() {
  if (threadActive) q.push(nullptr);
  if (threadCreated) thread.join();
}

MessageThread::MessageThread(MessageThread&& other) {
  *this = std::move(other);
}

MessageThread& MessageThread::operator=(MessageThread&& other) {
  // Moving a started thread's object would leave the thread on a dead queue.
  if (threadCreated || other.threadCreated) {
    std::fprintf(stderr, "MessageThread::operator=: Assertion `!threadCreated && !other.threadCreated' failed.\n");
    std::abort();
  }
  q = std::move(other.q);
  other.q = ThreadMessageQueue<void*>();
  callback = other.callback;
  lowPrio = other.lowPrio;
  name = other.name;
  thread = std::move(other.thread);
  threadActive = other.threadActive;
  threadCreated = other.threadCreated;
  other.threadActive = false;
  other.threadCreated = false;
  return *this;
}

void MessageThread::send(void* message) {
  if (!threadActive) {
    if (threadCreated) {
      thread.join();
      threadCreated = false;
    }
    // Start before marking: a failed start leaves the object idle, so a
    // later send may retry and the destructor joins nothing.
    thread = std::thread(thread_func, this);
    threadActive = true;
    threadCreated = true;
  }
  q.push(message);
}

void MessageThread::end() {
  if (threadActive) {
    q.push(nullptr);
    threadActive = false;
  }
}

void MessageThread::thread_func(MessageThread* self) {
  if (self->lowPrio) thread_platform_lower_priority();
  if (self->name) thread_platform_set_name(self->name);
  self->callback(self->q);
}
