#include "runtime/AsyncMutex.h"

#include "runtime/Wakeup.h"

namespace velmora::rt {

struct AsyncMutex::Waiter {
  std::shared_ptr<Wakeup> wake = Wakeup::make();
};

AsyncMutex::AsyncMutex() = default;
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lk(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(waiter);
  }
  auto ec = co_await waiter->wake->wait();
  if (ec) {
    // Cancelled before the permit came: leave the queue. unlock() only hands
    // the permit to a waiter whose wakeup it fired itself, so nothing is lost.
    std::lock_guard lk(mu_);
    std::erase(waiters_, waiter);
    throw std::system_error(asio::error::operation_aborted);
  }
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lk(mu_);
  return locked_;
}

void AsyncMutex::unlock() {
  for (;;) {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lk(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
    }
    // The permit stays taken and passes to `next`, unless it was cancelled
    // in the meantime; then try the one after it.
    if (next->wake->fire()) return;
  }
}

}  // namespace velmora::rt
