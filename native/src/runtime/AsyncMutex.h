// AsyncMutex: a one-permit asynchronous mutex for coroutine tasks.
//
//   auto guard = co_await mutex.lock();   // suspends while another task holds it
//   ... work in memory only ...
//   guard.unlock();                       // or let the guard go out of scope
//
// Waiters are served in arrival order. A waiting lock() honours asio
// cancellation: the cancelled waiter leaves the queue and gets
// asio::error::operation_aborted thrown; a permit handed to a waiter that is
// cancelled at the same moment is passed on, never lost. Thread-safe: lock,
// unlock and is_locked may be called from any thread of the runtime.
#pragma once

#include <asio.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace velmora::rt {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  /// Waits for the permit and returns a guard that holds it.
  asio::awaitable<Guard> lock();

  /// Takes the permit when it is free; the guard is empty otherwise.
  Guard try_lock();

  /// Whether some task holds the permit (a snapshot, for checks in tests).
  bool is_locked() const;

 private:
  struct Waiter;
  friend class Guard;
  void unlock();

  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velmora::rt
