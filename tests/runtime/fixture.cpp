/*
 * Defines yield_now by posting the coroutine's continuation back onto its own executor, so already
 * queued work runs first.
 */
#include "fixture.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::runtime::testing {

asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace quorvel::runtime::testing
