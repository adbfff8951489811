#include "tools/bind/hashed_copy.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/bind/files.h"

namespace tarvin::bind {

namespace {

// Large enough that the system calls cost nothing beside the hashing, small enough that what was
// just written is still in the processor's caches when it is read back.
constexpr std::size_t chunk = 1024 * 1024;
// How far the copying may run ahead of the hashing, in chunks.
constexpr std::size_t depth = 8;
// The output is fsynced once it is complete. Left to that, the kernel would write all of it then,
// with nothing else to do meanwhile; started after every few megabytes, the device writes while
// the rest is copied and hashed, and the final fsync finds little left to do.
constexpr std::uint64_t writeback_every = 8 * chunk;

// What copy_file_range fails with where the kernel or the file systems do not offer it for these
// two files (another file system, an output opened for appending, a filter that forbids the call);
// nothing has been copied then, and reading and writing does the same work.
bool not_offered(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EPERM ||
         error == EBADF;
}

// Reads back what was copied into the output and hashes it, on a thread of its own: hashing costs
// about what moving the bytes costs the kernel, so the two overlap instead of adding up. A piece
// written by hand comes with the bytes that were meant to arrive, to be compared first.
class hasher {
 public:
  hasher(int output, sha256& digest) : output_(output), digest_(digest), worker_([this] { work(); }) {
    for (auto& buffer : buffers_) free_.push_back(&buffer);
  }
  hasher(const hasher&) = delete;
  hasher& operator=(const hasher&) = delete;
  ~hasher() { finish(); }

  // A buffer for bytes written by hand; waits until the worker has returned one.
  std::vector<unsigned char>* buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    std::vector<unsigned char>* buffer = free_.back();
    free_.pop_back();
    buffer->resize(chunk);
    return buffer;
  }

  void give_back(std::vector<unsigned char>* buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
    changed_.notify_all();
  }

  // Queues the output's bytes [at, at + size), the bytes from done on of the copy, optionally with
  // the bytes they must equal (a buffer of this object's). False once the worker has found a fault.
  bool post(std::uint64_t at, std::size_t size, std::uint64_t done, std::vector<unsigned char>* meant) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < depth || fault_; });
    if (fault_) {
      if (meant != nullptr) free_.push_back(meant);
      return false;
    }
    queue_.push_back({at, size, done, meant});
    changed_.notify_all();
    return true;
  }

  // Waits for every queued piece and gives the first fault found in them.
  copy_fault finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    return fault_;
  }

 private:
  struct piece {
    std::uint64_t at;
    std::size_t size;
    std::uint64_t done;
    std::vector<unsigned char>* meant;
  };

  void work() {
    std::vector<unsigned char> back(chunk);
    for (;;) {
      piece p{};
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        p = queue_.front();
      }
      const copy_fault fault = check(p, back);
      std::lock_guard lock(mutex_);
      queue_.pop_front();
      if (p.meant != nullptr) free_.push_back(p.meant);
      if (fault && !fault_) fault_ = fault;
      changed_.notify_all();
      if (fault_) {
        // Nothing after a fault is hashed; the pieces still queued only give their buffers back.
        for (const piece& left : queue_)
          if (left.meant != nullptr) free_.push_back(left.meant);
        queue_.clear();
        return;
      }
    }
  }

  copy_fault check(const piece& p, std::vector<unsigned char>& back) {
    if (const int e = pread_exact(output_, back.data(), p.size, p.at))
      return {copy_fault::kind::write, e, p.done};
    // memcmp first: only a mismatch needs its position.
    if (p.meant != nullptr && std::memcmp(p.meant->data(), back.data(), p.size) != 0) {
      const auto end = back.begin() + static_cast<std::ptrdiff_t>(p.size);
      const auto diff = std::mismatch(back.begin(), end, p.meant->begin());
      return {copy_fault::kind::differs, 0, p.done + static_cast<std::uint64_t>(diff.first - back.begin())};
    }
    digest_.update(back.data(), p.size);
    return {};
  }

  int output_;
  sha256& digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<piece> queue_;
  std::vector<unsigned char> buffers_[depth + 1];
  std::vector<std::vector<unsigned char>*> free_;
  copy_fault fault_;
  bool closed_ = false;
  std::thread worker_;  // last: it starts once everything it uses is there
};

// One chunk by the kernel. Returns the bytes copied, 0 when the kernel does not offer the copy
// here or copied nothing although the source should have more (reading finds out whether it
// ended), or -1 with fault set.
ssize_t by_kernel(int from, int to, std::size_t want, std::uint64_t done, copy_fault& fault) {
  ssize_t n = 0;
  do n = ::copy_file_range(from, nullptr, to, nullptr, want, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && not_offered(errno)) return 0;
  if (n < 0) fault = {copy_fault::kind::write, errno, done};
  return n;
}

// One chunk read into buffer and written. Returns the bytes copied or -1 with fault set.
ssize_t by_hand(int from, int to, std::vector<unsigned char>& buffer, std::size_t want, std::uint64_t done,
                copy_fault& fault) {
  ssize_t n = 0;
  do n = ::read(from, buffer.data(), want);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    fault = {copy_fault::kind::read, errno, done};
    return -1;
  }
  if (n == 0) {
    fault = {copy_fault::kind::ended, 0, done};
    return -1;
  }
  if (const int e = write_all(to, buffer.data(), static_cast<std::size_t>(n))) {
    fault = {copy_fault::kind::write, e, done};
    return -1;
  }
  return n;
}

}  // namespace

copy_fault copy_hashed(int from, int to, std::uint64_t size, sha256& digest) {
  off_t position = ::lseek(to, 0, SEEK_CUR);
  if (position < 0) return {copy_fault::kind::write, errno, 0};
  hasher hashing(to, digest);
  copy_fault fault;
  bool kernel = true;
  off_t unwritten = position;
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - done));
    std::vector<unsigned char>* meant = nullptr;
    ssize_t n = kernel ? by_kernel(from, to, want, done, fault) : 0;
    if (n == 0 && !fault) {
      kernel = false;
      meant = hashing.buffer();
      n = by_hand(from, to, *meant, want, done, fault);
    }
    if (fault) {
      if (meant != nullptr) hashing.give_back(meant);
      break;
    }
    if (!hashing.post(static_cast<std::uint64_t>(position), static_cast<std::size_t>(n), done, meant)) break;
    position += n;
    done += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint64_t>(position - unwritten) >= writeback_every) {
      // Only a hint: whatever fails here fails again, and is reported, in the fsync.
      ::sync_file_range(to, unwritten, position - unwritten, SYNC_FILE_RANGE_WRITE);
      unwritten = position;
    }
  }
  // A fault found in reading back came first in the copy; one of the copying is later.
  const copy_fault checked = hashing.finish();
  return checked ? checked : fault;
}

copy_fault copy_bytes(int from, int to, std::uint64_t size) {
  copy_fault fault;
  bool kernel = true;
  std::vector<unsigned char> buffer;
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - done));
    ssize_t n = kernel ? by_kernel(from, to, want, done, fault) : 0;
    if (n == 0 && !fault) {
      kernel = false;
      buffer.resize(chunk);
      n = by_hand(from, to, buffer, want, done, fault);
    }
    if (fault) break;
    done += static_cast<std::uint64_t>(n);
  }
  return fault;
}

}  // namespace tarvin::bind
