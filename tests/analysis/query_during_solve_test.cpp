// Queries, locks and overrides while the solver thread runs: answered without stopping it,
// never torn (every shown strategy sums to 1 per combo), no deadlock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "model/game_tree.h"
#include "query_test_support.h"
#include "shell/settings.h"
#include "solver/engine_services.h"
#include "solver/solver_test_support.h"

namespace {

using namespace query_test;

// Every combo with a value in some row has values summing to 1 over the rows.
void ExpectSharesSumToOne(const std::string& path) {
  std::vector<std::vector<double>> rows = ShowStrategy(path);
  ASSERT_FALSE(rows.empty()) << path;
  for (int c = 0; c < kComboCount; ++c) {
    double sum = 0;
    for (const std::vector<double>& row : rows) sum += row[c];
    if (sum != 0) {
      ASSERT_NEAR(sum, 1.0, 1e-4) << path << " combo " << c;
    }
  }
}

struct Game {
  const char* name;
  void (*build)();
  const char* numa;                 // the enable_numa word: which schedule the tasks take
  std::vector<std::string> reads;   // decisions read each round
  std::vector<std::string> writes;  // decisions locked, overridden and boosted each round
  // calc_line_freq positions below the root street: sums over every card of a street, read
  // in one hold of the solver lock
  std::vector<std::string> lineFrequencies;
};

void BuildTurnGame() {
  ResetGame();
  Command("set_board Ah Kh 7d Qs");
  Command("set_pot 0 0 100");
  Command("set_range OOP " + ComboOrderText(Pairs("AKQ7")));
  Command("set_range IP " + ComboOrderText(Pairs("AKQJ")));
  Command("add_line 0 0 0 0");
  Command("add_line 50 50 50 50");
  Command("add_line 0 0 100 100");
  EXPECT_EQ(Command("build_tree"), "build_tree ok!\n");
}

// Full ranges, so that the solve cannot reach the iteration cap while the queries run.
void BuildWideRiverGame() {
  ResetGame();
  Command("set_board Ks Kd 7h 4c 2s");
  Command("set_pot 0 0 100");
  const std::vector<double> everything(kComboCount, 1.0);
  Command("set_range OOP " + ComboOrderText(everything));
  Command("set_range IP " + ComboOrderText(everything));
  Command("add_line 0 0");
  Command("add_line 50");
  EXPECT_EQ(Command("build_tree"), "build_tree ok!\n");
}

// A team of four whatever the machine, so that tasks of one pass run side by side (the
// ThreadSanitizer run of the suite watches them).
TEST(QueryDuringSolveTest, QueriesAndWritesInterleaveWithTheSolver) {
  solver_test::SettingsGuard settings;
  const Game games[] = {
      {"flop",
       [] { BuildFlopGame(/*isomorphism=*/true); },
       "fake",
       {"r:0", "r:0:c:c:Qs", "r:0:c:c:2d:b50", "r:0:c:c:Qs:c:c:Jd", "r:0:c:c:Qc:c:c:2s"},
       {"r:0:c:c:Qs", "r:0:c:c:Qs:c:c:Jd", "r:0:c:c:2d:b50"},
       {"r:0:c:c:Qs:c:c:Jd", "r:0:c:c:Qs:c"}},
      {"turn",
       BuildTurnGame,
       "0",
       {"r:0", "r:0:b50", "r:0:c:c:Jd", "r:0:b50:c:2c"},
       {"r:0", "r:0:c:c:Jd"},
       {"r:0:c:c:Jd:c", "r:0:b50:c:2c:b50"}},
      {"river", BuildWideRiverGame, "0", {"r:0", "r:0:b50"}, {"r:0", "r:0:b50"}, {}},
  };
  for (const Game& game : games) {
    SCOPED_TRACE(game.name);
    game.build();
    ASSERT_EQ(Command("set_threads 4"), "set_threads ok!\n");
    ASSERT_EQ(Command(std::string("enable_numa ") + game.numa), "enable_numa ok!\n");
    ASSERT_EQ(Command("go 1000000 steps"), "go ok!\n");
    int32_t first = -1;
    for (int round = 0; round < 6; ++round) {
      ASSERT_TRUE(IsSolverRunning());
      if (round == 1) first = gGameTree->iteration;
      for (const std::string& path : game.reads) ExpectSharesSumToOne(path);
      for (const std::string& path : game.reads) {
        ASSERT_EQ(Command("show_range OOP " + path).find("ERROR"), std::string::npos);
        ASSERT_EQ(Command("show_probs " + path).rfind("OOP ", 0), 0u);
        ASSERT_EQ(Lines(Command("show_node " + path)).size(), 6u);
      }
      ASSERT_EQ(Command("show_all_lines").find("ERROR"), std::string::npos);
      for (const std::string& path : game.lineFrequencies) {
        const double share = std::stod(Command("calc_line_freq " + path));
        ASSERT_GE(share, 0.0) << path;
        ASSERT_LE(share, 1.0) << path;
      }
      for (const std::string& path : game.writes) {
        std::vector<double> share(kComboCount, 0.5);
        ASSERT_EQ(Command("set_strategy " + path + " 0 " + ComboOrderText(share)), "set_strategy ok!\n");
        ASSERT_EQ(Command("combo_lock_node " + path + " " + ComboOrderText(Pairs("Q"))),
                  "combo_lock_node ok!\n");
        ASSERT_EQ(Command("show_locked_combos " + path).find("ERROR"), std::string::npos);
        ASSERT_EQ(Command(std::string(round % 2 ? "unlock_node " : "lock_node ") + path),
                  std::string(round % 2 ? "unlock_node" : "lock_node") + " ok!\n");
        ASSERT_EQ(Command("set_ev_boost " + path + ":c " + (round % 2 ? "0" : "0.25")), "set_ev_boost ok!\n");
      }
    }
    // The solve goes on beside the queries. On a loaded machine six rounds can fit in one
    // iteration, so the next one is waited for (bounded) rather than assumed.
    for (int wait = 0; wait < 600 && gGameTree->iteration <= first && IsSolverRunning(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(gGameTree->iteration, first);
    Command("stop");
    WaitForSolver();
    TakeOutput();
  }
}

// The numbers of one show_probs line: both reach probabilities, then the acting player's share
// of each action.
std::vector<double> ProbsNumbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> numbers;
  std::string word;
  for (int i = 0; in >> word; ++i) {
    if (i % 2 == 1) numbers.push_back(std::stod(word));
  }
  return numbers;
}

// Every answer that combines the rows of several decisions reads them under one hold of the
// solver lock: read one by one, the actions of a show_probs line came from different
// iterations and their shares summed far from 1 (up to 6.37 for one share).
TEST(QueryDuringSolveTest, SharesPrintedDuringASolveDescribeOneIteration) {
  solver_test::SettingsGuard settings;
  BuildFlopGame(/*isomorphism=*/true);
  ASSERT_EQ(Command("set_threads 4"), "set_threads ok!\n");
  ASSERT_EQ(Command("go 1000000 steps"), "go ok!\n");
  const char* paths[] = {"r:0", "r:0:c:c:Qs", "r:0:c:c:Qs:b50", "r:0:c:c:Qs:c", "r:0:c:c:Qs:c:c:Jd"};
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(IsSolverRunning());
    for (const char* path : paths) {
      SCOPED_TRACE(path);
      std::vector<double> numbers = ProbsNumbers(Command(std::string("show_probs ") + path));
      ASSERT_GE(numbers.size(), 3u);
      double sum = 0;
      for (size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_GE(numbers[i], 0.0) << i;
        ASSERT_LE(numbers[i], 1.0) << i;
        if (i >= 2) sum += numbers[i];
      }
      ASSERT_NEAR(sum, 1.0, 1e-5);
      for (double v : ParseComboLine(Command(std::string("show_range OOP ") + path))) {
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
      }
      for (const std::string& line : Lines(Command(std::string("calc_eq_node IP ") + path))) {
        for (double v : ParseComboLine(line)) {
          if (std::isnan(v)) continue;
          ASSERT_GE(v, 0.0);
          ASSERT_LE(v, 1.0);
        }
        break;  // the equities; the weights and the mean follow
      }
    }
  }
  Command("stop");
  WaitForSolver();
  TakeOutput();
}

#if defined(__SANITIZE_THREAD__)
constexpr int32_t kIterationsPastTheDelay = 20;  // ten times slower, and so are the walks
#else
constexpr int32_t kIterationsPastTheDelay = 250;
#endif

// A flop tree at compression 3 keeps its river rows in groups that a walk opens for the turn
// card it visits, the average rows only when the river-strategy switch is on. Flipping the
// switch while the solver and node-EV queries walk must not make a walk read average rows it
// did not open (that ended the process with "fail (not open)").
TEST(QueryDuringSolveTest, RiverStrategySwitchFlippedWhileSolving) {
  Command("set_compression 3");
  BuildFlopGame(/*isomorphism=*/true);
  ASSERT_EQ(Command("go 1000000 steps"), "go ok!\n");
  // Averaging has begun after the delay; the average rows are in use from then on.
  const int32_t until = gSolverSettings.averaging_delay + kIterationsPastTheDelay;
  for (int flip = 0; gGameTree->iteration < until; ++flip) {
    ASSERT_TRUE(IsSolverRunning());
    Command(std::string("enable_river_strategy ") + (flip % 2 ? "1" : "0"));
    if (flip % 8 == 0) {
      ASSERT_EQ(Command("calc_ev OOP r:0:c:c:Qs:c:c:Jd").find("ERROR"), std::string::npos);
    }
  }
  Command("stop");
  WaitForSolver();
  Command("enable_river_strategy 1");
  Command("set_compression -1");
  TakeOutput();
}

}  // namespace
