// The rule of the out-of-memory channel, over the short life of a small flop tree at
// compression levels none and low: a command whose buffer allocation fails answers its error
// line and leaves the tree as it was (the same answers as before it) or drops it, and the
// commands after it are answered. The failure is injected at sampled allocations of every
// command in turn: the first few, some spread over the rest and the last few (where a
// command has most often changed something already).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/hand_array.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "solver/solver_fixtures.h"

namespace {

// One step of the life: a command line, or a change of the model between commands.
struct Step {
  std::string line;
  std::function<void()> change;
  // go and solve_all_splits solve on by design: a failure part way keeps what they solved.
  bool solves = false;
};

Step Command(const std::string& line) { return {line, {}, false}; }
// go and solve_all_splits.
Step Solve(const std::string& line) { return {line, {}, true}; }
Step Change(std::function<void()> change) { return {"", std::move(change), false}; }

std::string RunLine(const std::string& line) {
  ExecuteCommandLine(TokenizeLine(line));
  if (line.starts_with("go")) ExecuteCommandLine(TokenizeLine("wait_for_solver"));
  return TakeOutput();
}

// What the user can ask of the tree: its results and the root's strategy.
std::string Answers() { return RunLine("calc_results") + RunLine("show_strategy r:0"); }

void RunStep(const Step& step) {
  if (step.change) {
    step.change();
  } else {
    RunLine(step.line);
  }
}

// The allocations made since the failure was armed `armed` allocations ahead; disarms it.
int64_t Used(int64_t armed) { return armed - FailAllocationAfterForTests(-1); }

class OutOfMemoryTest : public split_test::SolverTest {
 protected:
  // The life at `level`, its second tree with wider ranges.
  std::vector<Step> Life(int level) {
    const std::string other = level == 0 ? "1" : "0";
    return {
        Command("set_compression " + std::to_string(level)),
        Command("build_tree"),
        Solve("go 3 steps"),
        Command("calc_ev IP r:0:c"),
        Command("forget rivers"),
        Command("show_strategy r:0:c:c:Ah:c:c:9h"),
        Command("calc_ev OOP r:0:c:c:Ah:c:c:9h"),
        Command("rebuild_forgotten_streets"),
        Solve("solve_all_splits rivers"),
        Command("show_strategy r:0:c:c:Ah:c:c:9h"),
        Command("set_compression " + other),
        Solve("go 1 steps"),
        Solve("solve_all_splits rivers"),
        Command("free_tree"),
        Change([] {
          gLowCard = 2;
          gRange[0] = solver_test::ClassRange({"AA", "KK", "QQ", "AK", "KQ", "98", "76", "54", "32"});
        }),
        Command("build_tree"),
        Solve("go 1 steps"),
        Command("calc_ev OOP r:0:c:c:Ah"),
    };
  }

  // A fresh start of the life, then its first `count` steps.
  void RunPrefix(const std::vector<Step>& life, size_t count) {
    FreeTree();
    split_test::SetFixtureRanges();
    tree_test::SetBoard("Qs Td 6c");
    tree_test::SetLines(split_test::FixtureLines());
    SetThreadCount(2);
    TakeOutput();
    for (size_t i = 0; i < count; ++i) RunStep(life[i]);
    TakeOutput();
  }

  void Sweep(int level) {
    const std::vector<Step> life = Life(level);
    // 1. Each step's allocations, counted on one run of the life with the same queries.
    constexpr int64_t kMany = int64_t{1} << 40;
    std::vector<int64_t> totals(life.size(), 0);
    RunPrefix(life, 0);
    for (size_t s = 0; s < life.size(); ++s) {
      Answers();
      FailAllocationAfterForTests(kMany);
      RunStep(life[s]);
      totals[s] = Used(kMany);
    }
    // 2. The life again, each step failing at its sampled points before it goes through.
    RunPrefix(life, 0);
    for (size_t s = 0; s < life.size(); ++s) {
      const Step& step = life[s];
      if (step.change) {
        step.change();
        continue;
      }
      SCOPED_TRACE(step.line);
      const int64_t total = totals[s];
      std::string before = Answers();
      bool done = false;
      for (int64_t k : {int64_t{0}, int64_t{1}, total / 4, total / 2, total * 3 / 4, total - 2, total - 1}) {
        if (k < 0 || k >= total || done) continue;
        SCOPED_TRACE(k);
        FailAllocationAfterForTests(k);
        const std::string reply = RunLine(step.line);
        // The count varies a little between runs with a team of two: past its end the
        // command went through.
        done = FailAllocationAfterForTests(-1) >= 0;
        if (done) continue;
        ++failures_;
        // The solver thread reports its own failure apart from the reply.
        if (!step.line.starts_with("go")) {
          const std::string name = step.line.substr(0, step.line.find(' '));
          EXPECT_EQ(reply, "ERROR: " + name + " out of memory\n");
        }
        const std::string after = Answers();
        if (after.find("missing/incorrect tree") != std::string::npos) {
          EXPECT_TRUE(step.line == "build_tree" || step.line.starts_with("set_compression")) << after;
          RunPrefix(life, s);
          before = Answers();
        } else if (step.solves) {
          // What was solved up to the failure stays, and it is answered.
          EXPECT_EQ(after.find("ERROR"), std::string::npos) << after;
          before = after;
        } else {
          EXPECT_EQ(after, before);
        }
      }
      // The command goes through after its failures.
      if (!done) {
        EXPECT_EQ(RunLine(step.line).find("ERROR"), std::string::npos);
      }
    }
  }

  int failures_ = 0;
};

TEST_F(OutOfMemoryTest, AFailedCommandLeavesTheTreeAsItWasOrDropsIt) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    Sweep(level);
  }
  EXPECT_GT(failures_, 100);
}

}  // namespace
