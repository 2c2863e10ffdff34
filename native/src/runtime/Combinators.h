// Waiting on several tasks at once: a time limit, the first of two, and all
// of a list.
//
//   auto r = co_await with_timeout(rt, peripheral->connect(), 8000ms);
//   if (!r) ... expired: the attempt was abandoned ...
//
//   auto w = co_await first_of(rt, stream->next(), rt.sleep(350ms));
//   if (w.index() == 0) ... the stream answered first ...
//
//   auto all = co_await when_all(rt, std::move(reads));   // results in input order
//
// The tasks run concurrently on a strand of the runtime's executor. When one
// branch of first_of (or the timer of with_timeout) finishes, the other is
// cancelled through asio's cancellation slot, and the call returns once the
// cancelled branch has wound up. Every wait of the runtime, the queues and
// the Bluetooth backends ends at once on cancellation (a backend whose stack
// cannot abandon a call lets that call finish later in the background), so
// "abandoned at the limit" holds for them.
//
// Ties: when the first argument finishes at the same moment as the other
// branch (the same instant of a virtual clock, or while the other is being
// cancelled), the first argument wins, so a time limit never beats an
// operation that finished when it fired, and a queue item taken in a race is
// never dropped.
//
// An exception that escapes a winning branch is rethrown to the caller; one
// of a losing branch is dropped. Cancelling the caller cancels every branch.
//
// g++ 12: keep temporaries with destructors (lambdas, tasks made inline) out
// of co_await expressions where it is easy to; name them first.
#pragma once

#include "runtime/Runtime.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora::rt {

/// The value of a completed Task<void> inside a variant or optional.
struct Done {
  bool operator==(const Done&) const = default;
};

template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, Done, T>;

/// Runs `a` and `b` concurrently; the first to finish decides and the other
/// is cancelled. A tie goes to `a`.
template <typename A, typename B>
Task<std::variant<ValueOf<A>, ValueOf<B>>> first_of(Runtime& rt, Task<A> a, Task<B> b);

/// Runs `op` under a limit of `limit`, counted from the call. Returns the
/// operation's value, or nullopt when the limit expired first (the operation
/// is then cancelled and abandoned). A tie goes to the operation.
template <typename T>
Task<std::optional<ValueOf<T>>> with_timeout(Runtime& rt, Task<T> op, Millis limit);

/// Runs every task concurrently and returns their values in the order of
/// `tasks`, whatever order they finish in. If any throws, the first exception
/// (in input order) is rethrown once all have finished.
template <typename T>
Task<std::vector<ValueOf<T>>> when_all(Runtime& rt, std::vector<Task<T>> tasks);

}  // namespace velmora::rt

#include "runtime/Combinators.inl"
