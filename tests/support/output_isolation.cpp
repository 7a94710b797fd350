// Every test starts with an empty output buffer, whatever the tests before it printed.
#include <gtest/gtest.h>

#include "shell/output.h"

namespace {

class OutputIsolation : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { TakeOutput(); }
};

const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new OutputIsolation);
  return true;
}();

}  // namespace
