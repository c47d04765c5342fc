// The loop's deadline list: deadlines fire earliest first whatever order
// they were armed, moved or cancelled in; an owner is held exactly while its
// deadline is armed; a fire may arm again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/deadline_list.h"

using namespace solvane;
using namespace std::chrono_literals;

namespace {

// The handler gets its owner as a plain void pointer, so the cast in fire holds only when the
// object passed to Arm as owner is the Owned itself. The string behind fired belongs to the test
// and must outlive the run.
struct Owned {
  Owned(std::string n, std::string* f) : name(std::move(n)), fired(f) {}
  std::string name;
  std::string* fired;
  Deadline deadline{&Owned::fire};
  static void fire(void* self) {
    auto* o = static_cast<Owned*>(self);
    *o->fired += o->name;
  }
};

}  // namespace

TEST(DeadlineList, FiresEarliestFirstAfterMovesAndCancels) {
  // Each step: arm (or move) a deadline at now - ago, or cancel it. Every
  // deadline is past, so one pass of the timer fires all that are left.
  struct Step {
    char name;
    int ago;  // < 0: cancel
  };
  struct Case {
    const char* what;
    // A later step with a known name moves that deadline: c goes from 3 to 9 seconds ago, ahead of
    // a at 5 and b at 4, hence "cab". In the case of seven, a binary heap would put g (29) in the
    // place of the cancelled d, below e (21), so g has to move up, not down.
    std::vector<Step> steps;
    const char* fired;
  } cases[] = {
      {"in arming order", {{'a', 5}, {'b', 4}, {'c', 3}}, "abc"},
      {"in reverse", {{'a', 3}, {'b', 4}, {'c', 5}}, "cba"},
      {"one moved earlier", {{'a', 5}, {'b', 4}, {'c', 3}, {'c', 9}}, "cab"},
      {"one moved later", {{'a', 5}, {'b', 4}, {'c', 3}, {'a', 1}}, "bca"},
      {"the earliest cancelled", {{'a', 5}, {'b', 4}, {'c', 3}, {'a', -1}}, "bc"},
      {"the last cancelled", {{'a', 5}, {'b', 4}, {'c', 3}, {'c', -1}}, "ab"},
      {"a middle one cancelled", {{'a', 5}, {'b', 9}, {'c', 3}, {'d', 7}, {'e', 1}, {'d', -1}}, "bace"},
      {"a cancel whose replacement must rise",
       {{'a', 5}, {'b', 25}, {'c', 37}, {'d', 3}, {'e', 21}, {'f', 31}, {'g', 29}, {'d', -1}},
       "cfgbea"},
      {"cancelled and armed again", {{'a', 5}, {'b', 4}, {'a', -1}, {'a', 1}}, "ba"},
      {"all cancelled", {{'a', 5}, {'a', -1}}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    asio::io_context io;
    auto& list = DeadlineList::Of(io);
    std::string fired;
    std::map<char, std::shared_ptr<Owned>> owned;
    // Read once, so that the steps differ by exactly their ago values.
    auto now = std::chrono::steady_clock::now();
    for (const auto& step : tc.steps) {
      auto& o = owned[step.name];
      if (!o) o = std::make_shared<Owned>(std::string(1, step.name), &fired);
      if (step.ago < 0)
        list.Cancel(o->deadline);
      else
        list.Arm(o->deadline, now - std::chrono::seconds(step.ago), o);
    }
    // Returns only when the loop has no work left, so a timer left waiting would hold the test
    // here.
    io.run();
    EXPECT_EQ(fired, tc.fired);
    EXPECT_EQ(list.Size(), 0u);
    for (auto& [name, o] : owned) EXPECT_FALSE(o->deadline.Armed()) << name;
  }
}

TEST(DeadlineList, HoldsTheOwnerOnlyWhileArmed) {
  auto io = std::make_unique<asio::io_context>();
  auto& list = DeadlineList::Of(*io);
  std::string fired;
  auto later = std::chrono::steady_clock::now() + 1h;
  std::weak_ptr<Owned> cancelled, pending;
  {
    // These two pointers end with the block; after it only the list can keep the owners alive.
    auto a = std::make_shared<Owned>("a", &fired);
    auto b = std::make_shared<Owned>("b", &fired);
    list.Arm(a->deadline, later, a);
    list.Arm(b->deadline, later, b);
    cancelled = a;
    pending = b;
  }
  ASSERT_FALSE(cancelled.expired());
  // The temporary from lock() keeps the owner alive during the call and is gone at the end of the
  // statement, so the next check sees the list's hold alone.
  list.Cancel(cancelled.lock()->deadline);
  EXPECT_TRUE(cancelled.expired()) << "a cancel lets the owner go";
  EXPECT_FALSE(pending.expired()) << "an armed deadline keeps its owner";
  // poll() runs what is ready and returns, where run() would wait out the hour.
  io->poll();
  EXPECT_EQ(fired, "") << "nothing is due yet";
  // The loop's end lets every owner still listed go.
  io.reset();
  EXPECT_TRUE(pending.expired());
}

TEST(DeadlineList, AFireMayArmItsDeadlineAgain) {
  struct Repeating {
    int left = 3;
    int fires = 0;
    DeadlineList* list;
    std::shared_ptr<Repeating> self;
    Deadline deadline{&Repeating::fire};
    static void fire(void* p) {
      auto* r = static_cast<Repeating*>(p);
      ++r->fires;
      // The new time is already past, so the same run() fires it again: left goes 3, 2, 1, 0 and
      // the third fire arms nothing.
      if (--r->left > 0) r->list->Arm(r->deadline, std::chrono::steady_clock::now() - 1s, r->self);
    }
  };
  asio::io_context io;
  auto r = std::make_shared<Repeating>();
  r->list = &DeadlineList::Of(io);
  r->self = r;
  r->list->Arm(r->deadline, std::chrono::steady_clock::now() - 1s, r);
  io.run();
  EXPECT_EQ(r->fires, 3);
  EXPECT_FALSE(r->deadline.Armed());
  // The object holds a pointer to itself, so without this reset it would never be freed.
  r->self.reset();
}
