// The same many trivial checks as GoogleTest tests, registered in a loop.
#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>

#include "many_checks.hpp"

namespace {

class WritesOneLine : public testing::Test {
 public:
  void TestBody() override { std::cout << bench::kCheckLine; }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (std::size_t i = 0; i < bench::kManyChecks; ++i) {
    testing::RegisterTest("ManyChecks", std::string(bench::check_name(i)).c_str(), nullptr, nullptr,
                          __FILE__, __LINE__, []() -> testing::Test* { return new WritesOneLine; });
  }
  return RUN_ALL_TESTS();
}
