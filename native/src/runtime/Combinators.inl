// Implementation of Combinators.h; included from there only.
#pragma once

#include "runtime/Wakeup.h"

#include <atomic>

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

template <typename A, typename B>
struct RaceState {
  std::mutex mu;
  int winner = -1;  // 0: a, 1: b
  bool a_done = false;
  Outcome<A> a;
  Outcome<B> b;
  asio::cancellation_signal cancel_a, cancel_b;
  std::shared_ptr<Wakeup> wake = Wakeup::make();

  // Called on the strand.
  void decide(int w) {
    {
      std::lock_guard lk(mu);
      if (winner >= 0) return;
      winner = w;
    }
    (w == 0 ? cancel_b : cancel_a).emit(asio::cancellation_type::terminal);
    wake->fire();
  }
};

template <typename A, typename B>
Task<void> decide_late(Runtime& rt, std::shared_ptr<RaceState<A, B>> st) {
  // `b` finished first. Let everything that became ready at this same
  // instant run before deciding, so that `a` wins a tie.
  co_await rt.sleep(Millis{0});
  bool a_done;
  {
    std::lock_guard lk(st->mu);
    a_done = st->a_done;
  }
  st->decide(a_done ? 0 : 1);
}

}  // namespace detail

template <typename A, typename B>
Task<std::variant<ValueOf<A>, ValueOf<B>>> first_of(Runtime& rt, Task<A> a, Task<B> b) {
  using State = detail::RaceState<A, B>;
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto st = std::make_shared<State>();
  auto out_a = std::shared_ptr<detail::Outcome<A>>(st, &st->a);
  auto out_b = std::shared_ptr<detail::Outcome<B>>(st, &st->b);

  asio::co_spawn(strand, detail::run_into<A>(std::move(a), out_a),
                 asio::bind_cancellation_slot(st->cancel_a.slot(), [st](std::exception_ptr) {
                   {
                     std::lock_guard lk(st->mu);
                     st->a_done = true;
                   }
                   st->decide(0);
                 }));
  asio::co_spawn(strand, detail::run_into<B>(std::move(b), out_b),
                 asio::bind_cancellation_slot(st->cancel_b.slot(), [st, &rt, strand](std::exception_ptr) {
                   asio::co_spawn(strand, detail::decide_late<A, B>(rt, st), asio::detached);
                 }));

  auto ec = co_await st->wake->wait();
  if (ec) {
    asio::post(strand, [st] {
      st->cancel_a.emit(asio::cancellation_type::terminal);
      st->cancel_b.emit(asio::cancellation_type::terminal);
    });
    throw std::system_error(asio::error::operation_aborted);
  }
  int winner;
  {
    std::lock_guard lk(st->mu);
    winner = st->winner;
  }
  if (winner == 0) {
    if (st->a.error) std::rethrow_exception(st->a.error);
    co_return std::variant<ValueOf<A>, ValueOf<B>>(std::in_place_index<0>, std::move(*st->a.value));
  }
  if (st->b.error) std::rethrow_exception(st->b.error);
  co_return std::variant<ValueOf<A>, ValueOf<B>>(std::in_place_index<1>, std::move(*st->b.value));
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
