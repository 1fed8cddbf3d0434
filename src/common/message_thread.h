// A blocking FIFO of untyped request pointers, and a thread that owns one:
// it starts on its first message, runs the owner's loop over the queue, and
// is told to stop by a null message.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

template <typename T>
class ThreadMessageQueue {
 public:
  ThreadMessageQueue() : mutex(new std::mutex), cond(new std::condition_variable) {}
  ThreadMessageQueue(ThreadMessageQueue&&) = default;
  ThreadMessageQueue& operator=(ThreadMessageQueue&&) = default;

  void push(T item) {
    {
      std::lock_guard<std::mutex> lock(*mutex);
      q.push_back(item);
    }
    cond->notify_one();
  }

  T pop() {
    std::unique_lock<std::mutex> lock(*mutex);
    cond->wait(lock, [this] { return !q.empty(); });
    T item = q.front();
    q.pop_front();
    return item;
  }

 private:
  std::deque<T> q;
  // Held by pointer so that the queue, and the thread object around it, can move.
  std::unique_ptr<std::mutex> mutex;
  std::unique_ptr<std::condition_variable> cond;
};

class MessageThread {
 public:
  typedef std::function<void(ThreadMessageQueue<void*>&)> Callback;

  MessageThread() = default;
  explicit MessageThread(Callback callback) : callback(std::move(callback)) {}
  ~MessageThread();

  // Only an object whose thread was never started (or was joined) may move:
  // a running thread keeps using the object by address.
  MessageThread(MessageThread&& other);
  MessageThread& operator=(MessageThread&& other);
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Starts the thread if it is not running (joining one that ended), then
  // queues the message. Throws std::system_error when no thread could be
  // started; the message is then not queued and the object stays idle.
  void send(void* message);
  // Queues the end message; does not wait for the thread.
  void end();

  bool isActive() const { return threadActive; }

  ThreadMessageQueue<void*> q;
  Callback callback;
  bool lowPrio = false;
  const char* name = nullptr;  // string literal or null

 private:
  static void thread_func(MessageThread* self);

  std::thread thread;
  bool threadActive = false;
  bool threadCreated = false;
};
