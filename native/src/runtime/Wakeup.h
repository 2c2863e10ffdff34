// Wakeup: the one building block behind the waits of this folder. A task
// suspends on a Wakeup until some thread fires it (or the task is
// cancelled); firing is thread-safe and happens at most once, so a firing and
// a cancellation that race decide exactly one outcome.
//
// AsyncQueue<T>: a closable multi-producer queue with a cancellation-safe
// pop(): a cancelled pop never takes an item.
#pragma once

#include "runtime/Runtime.h"

#include <asio/experimental/as_tuple.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace velmora::rt {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  static std::shared_ptr<Wakeup> make() { return std::make_shared<Wakeup>(); }

  /// Completes the wait with `ec`. Returns false when the wait had already
  /// been completed (fired or cancelled) before.
  bool fire(std::error_code ec = {}) {
    std::function<void(std::error_code)> fn;
    {
      std::lock_guard lk(mu_);
      if (fired_) return false;
      fired_ = true;
      result_ = ec;
      fn = std::move(fn_);
    }
    if (fn) fn(ec);
    return true;
  }

  /// Drops a parked waiter without resuming it (its coroutine frame is
  /// destroyed). For shutting a runtime down; the wait never completes.
  void abandon() {
    std::function<void(std::error_code)> fn;
    {
      std::lock_guard lk(mu_);
      fired_ = true;
      fn = std::move(fn_);
    }
  }

  bool fired() const {
    std::lock_guard lk(mu_);
    return fired_;
  }

  /// Suspends until fire() or cancellation; returns the firing's code, or
  /// asio::error::operation_aborted when cancelled. Await it once.
  Task<std::error_code> wait() {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
      fire(asio::error::operation_aborted);
    }
    auto self = shared_from_this();
    // Named, not temporaries of the co_await expression: g++ 12 can destroy
    // such temporaries twice.
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto init = [self](auto handler) { self->arm(std::move(handler)); };
    auto op = asio::async_initiate<decltype(token), void(std::error_code)>(init, token);
    std::tuple<std::error_code> r = co_await std::move(op);
    co_return std::get<0>(r);
  }

 private:
  template <typename Handler>
  void arm(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    auto h = std::make_shared<Handler>(std::move(handler));
    auto complete = [h, ex, slot](std::error_code ec) mutable {
      asio::post(ex, [h, slot, ec]() mutable {
        if (slot.is_connected()) slot.clear();
        (*h)(ec);
      });
    };
    std::weak_ptr<Wakeup> weak = weak_from_this();
    if (slot.is_connected()) {
      slot.assign([weak](asio::cancellation_type) {
        if (auto w = weak.lock()) w->fire(asio::error::operation_aborted);
      });
    }
    std::unique_lock lk(mu_);
    if (fired_) {
      auto ec = result_;
      lk.unlock();
      complete(ec);
      return;
    }
    fn_ = std::move(complete);
  }

  mutable std::mutex mu_;
  bool fired_ = false;
  std::error_code result_;
  std::function<void(std::error_code)> fn_;
};

template <typename T>
class AsyncQueue {
 public:
  void push(T item) {
    std::vector<std::shared_ptr<Wakeup>> waiters;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      items_.push_back(std::move(item));
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->fire();
  }

  /// Ends the queue: items already queued are still popped, then pop()
  /// answers nullopt. Pushes after close are dropped.
  void close() {
    std::vector<std::shared_ptr<Wakeup>> waiters;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->fire();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

  /// The next item, or nullopt once closed and drained. Throws
  /// asio::error::operation_aborted when cancelled, without taking an item.
  Task<std::optional<T>> pop() {
    for (;;) {
      auto w = Wakeup::make();
      {
        std::lock_guard lk(mu_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          co_return std::optional<T>(std::move(item));
        }
        if (closed_) co_return std::nullopt;
        waiters_.push_back(w);
      }
      auto ec = co_await w->wait();
      auto cs = co_await asio::this_coro::cancellation_state;
      if (ec || cs.cancelled() != asio::cancellation_type::none) {
        std::lock_guard lk(mu_);
        std::erase(waiters_, w);
        throw std::system_error(asio::error::operation_aborted);
      }
    }
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Wakeup>> waiters_;
};

}  // namespace velmora::rt
