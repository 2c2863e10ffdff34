// Blocking work (a download, a long file stream) on a thread of its own, so
// that it does not hold a worker of the task runtime; the task resumes on
// its executor.
#pragma once

#include "runtime/Runtime.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <thread>

namespace velmora::app {

// Temporaries are kept out of the co_await expressions on purpose (the
// compiler mishandles their lifetime across the suspension).
template <typename T>
rt::Task<T> run_blocking(std::function<T()> work) {
  auto executor = co_await asio::this_coro::executor;
  auto initiation = [work = std::move(work), executor](auto handler) mutable {
    std::thread([work = std::move(work), handler = std::move(handler), executor]() mutable {
      auto result = std::make_shared<T>(work());
      asio::post(executor, [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
    }).detach();
  };
  std::shared_ptr<T> result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::shared_ptr<T>)>(std::move(initiation),
                                                                                             asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace velmora::app
