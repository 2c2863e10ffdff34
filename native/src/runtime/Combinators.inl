// Implementation of Combinators.h; included from there only.
#pragma once

#include "runtime/Wakeup.h"

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include <array>
#include <atomic>
#include <tuple>

namespace velmora::rt {
namespace detail {

template <typename T>
struct Outcome {
  std::optional<ValueOf<T>> value;
  std::exception_ptr error;
};

template <typename T>
Task<void> run_into(Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace(Done{});
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}

}  // namespace detail

template <typename A, typename B>
Task<std::variant<ValueOf<A>, ValueOf<B>>> first_of(Runtime& rt, Task<A> a, Task<B> b) {
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto out_a = std::make_shared<detail::Outcome<A>>();
  auto out_b = std::make_shared<detail::Outcome<B>>();
  // The group cancels the other branch once one has finished and waits for
  // it; every operation of ours honours cancellation promptly.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(strand, detail::run_into<A>(std::move(a), out_a), asio::experimental::deferred),
      asio::co_spawn(strand, detail::run_into<B>(std::move(b), out_b), asio::experimental::deferred));
  auto wait = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::tuple<std::array<std::size_t, 2>, std::exception_ptr, std::exception_ptr> done = co_await std::move(wait);
  // `a` wins when it finished first, and also when it finished anyway while
  // `b` was being decided (a tie), so that a value it produced is never lost.
  const bool a_wins = std::get<0>(done)[0] == 0 || out_a->value.has_value();
  (void)rt;
  if (a_wins) {
    if (out_a->error) std::rethrow_exception(out_a->error);
    co_return std::variant<ValueOf<A>, ValueOf<B>>(std::in_place_index<0>, std::move(*out_a->value));
  }
  if (out_b->error) std::rethrow_exception(out_b->error);
  co_return std::variant<ValueOf<A>, ValueOf<B>>(std::in_place_index<1>, std::move(*out_b->value));
}

template <typename T>
Task<std::optional<ValueOf<T>>> with_timeout(Runtime& rt, Task<T> op, Millis limit) {
  auto race = first_of<T, void>(rt, std::move(op), rt.sleep(limit));
  auto r = co_await std::move(race);
  if (r.index() == 0) co_return std::optional<ValueOf<T>>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

namespace detail {

template <typename T>
struct AllState {
  std::mutex mu;
  std::vector<Outcome<T>> outcomes;
  std::size_t remaining = 0;
  std::vector<std::unique_ptr<asio::cancellation_signal>> cancels;
  std::shared_ptr<Wakeup> wake = Wakeup::make();
};

}  // namespace detail

template <typename T>
Task<std::vector<ValueOf<T>>> when_all(Runtime& rt, std::vector<Task<T>> tasks) {
  std::vector<ValueOf<T>> values;
  if (tasks.empty()) co_return values;
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto st = std::make_shared<detail::AllState<T>>();
  st->outcomes.resize(tasks.size());
  st->remaining = tasks.size();
  for (std::size_t i = 0; i < tasks.size(); ++i) st->cancels.push_back(std::make_unique<asio::cancellation_signal>());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto out = std::shared_ptr<detail::Outcome<T>>(st, &st->outcomes[i]);
    asio::co_spawn(strand, detail::run_into<T>(std::move(tasks[i]), out),
                   asio::bind_cancellation_slot(st->cancels[i]->slot(), [st](std::exception_ptr) {
                     bool last;
                     {
                       std::lock_guard lk(st->mu);
                       last = --st->remaining == 0;
                     }
                     if (last) st->wake->fire();
                   }));
  }
  auto ec = co_await st->wake->wait();
  if (ec) {
    asio::post(strand, [st] {
      for (auto& c : st->cancels) c->emit(asio::cancellation_type::terminal);
    });
    throw std::system_error(asio::error::operation_aborted);
  }
  for (auto& o : st->outcomes)
    if (o.error) std::rethrow_exception(o.error);
  values.reserve(st->outcomes.size());
  for (auto& o : st->outcomes) values.push_back(std::move(*o.value));
  co_return values;
}

}  // namespace velmora::rt
