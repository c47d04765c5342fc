/*
 * Runs one accept at a time in a coroutine and passes each socket to hooks.onAccept. A shortage of
 * resources is logged once, however many retries fail, and its end is logged at the next
 * successful accept.
 */
#include "net/acceptor.h"

#include <asio/experimental/as_tuple.hpp>

#include "net/listen.h"
#include "util/log.h"

namespace solvane {

asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor, AcceptHooks hooks) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  bool starved = false;  // the last accept ran out of resources
  const std::string on = hooks.what.empty() ? "" : " on the " + hooks.what;
  while (!hooks.stopping() && acceptor.is_open()) {
    auto [ec, socket] =
        co_await acceptor.async_accept(hooks.place(), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      // Closing the acceptor also ends a pending accept with an error, so the stop conditions are
      // checked again before the error is judged.
      if (hooks.stopping() || !acceptor.is_open()) break;
      if (OutOfResources(ec)) {
        if (!starved)
          Logf("Cannot accept connections%s: %v (retrying every %v)", on, ec, hooks.retryPause);
        starved = true;
        pause.expires_after(hooks.retryPause);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    if (starved) {
      Logf("Accepting connections%s again", on);
      starved = false;
    }
    hooks.onAccept(std::move(socket));
  }
}

}  // namespace solvane
