// The end of a loop's turn: its deferred calls run in order, input that
// becomes ready while a long turn runs is handled before the turn's last
// calls (a fan-out to many connections does not hold up the next line),
// and what is deferred meanwhile waits for the next turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/event_loop.h"

using namespace solvane;

namespace {

struct Turn {
  asio::io_context io;
  EventLoop::Running loop{io};
  std::vector<std::string> order;

  struct Call {
    Turn* turn;
    std::string name;
  };
  std::vector<std::unique_ptr<Call>> calls;

  void Defer(std::string name) {
    calls.push_back(std::make_unique<Call>(Call{this, std::move(name)}));
    EventLoop::AtEndOfTurn(nullptr, &Turn::run, calls.back().get());
  }
  static void run(void* arg) {
    auto* call = static_cast<Call*>(arg);
    call->turn->order.push_back(call->name);
    // The first call of the turn sees input arrive: a handler that defers
    // a call of its own.
    if (call->name == "0")
      asio::post(call->turn->io, [t = call->turn] {
        t->order.push_back("input");
        t->Defer("late");
      });
  }
  size_t At(const std::string& name) const {
    return static_cast<size_t>(std::find(order.begin(), order.end(), name) - order.begin());
  }
};

}  // namespace

TEST(EventLoop, InputDuringALongTurnRunsBeforeItsLastCallsAndDefersToTheNext) {
  Turn t;
  constexpr int kCalls = 500;  // one fan-out's connections
  asio::post(t.io, [&] {
    for (int i = 0; i < kCalls; ++i) t.Defer(std::to_string(i));
  });
  t.io.run();

  ASSERT_EQ(t.order.size(), kCalls + 2u);
  std::vector<std::string> turn;
  for (const auto& name : t.order)
    if (name != "input" && name != "late") turn.push_back(name);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(turn[static_cast<size_t>(i)], std::to_string(i));
  EXPECT_LT(t.At("input"), t.At(std::to_string(kCalls - 1))) << "input waited for the whole turn";
  EXPECT_GT(t.At("late"), t.At(std::to_string(kCalls - 1))) << "a call deferred meanwhile ran in the turn";
}
