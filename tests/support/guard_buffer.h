// A test buffer whose bytes end exactly where an inaccessible page begins
// (and start after another), so that a read past either end faults at once.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

class GuardBuffer {
 public:
  // `size` usable bytes, ending at the guard page that follows them. The
  // start alignment is therefore (-size) modulo the page size; pass a
  // `slack` to end that many bytes before the guard instead.
  explicit GuardBuffer(std::size_t size, std::size_t slack = 0) : size_(size) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t body = (size + slack + page_ - 1) / page_ * page_;
    mapped_ = body + 2 * page_;
    void* area = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("GuardBuffer: mmap failed");
    base_ = static_cast<uint8_t*>(area);
    if (body && mprotect(base_ + page_, body, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, mapped_);
      throw std::runtime_error("GuardBuffer: mprotect failed");
    }
    data_ = base_ + page_ + body - slack - size;
  }
  ~GuardBuffer() { munmap(base_, mapped_); }
  GuardBuffer(const GuardBuffer&) = delete;
  GuardBuffer& operator=(const GuardBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  void fill(const void* bytes) {
    if (size_) std::memcpy(data_, bytes, size_);
  }

 private:
  std::size_t size_;
  std::size_t page_ = 0;
  std::size_t mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};
