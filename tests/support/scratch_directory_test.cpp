// Scratch directories of one name prefix, as two runs sharing a machine make
// them: each gets its own, and neither touches what the other holds.
#include "tests/support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/filesystem.hpp"

namespace {

using intake_test::ScratchDirectory;

bool exists(const std::string& path) { return platform::file_type(path).has_value(); }

TEST(ScratchDirectory, TwoOfOnePrefixAreDistinctAndLeaveEachOtherAlone) {
  std::optional<ScratchDirectory> first(std::in_place, "support-test");
  const std::string kept = first->write("inner", "kept.txt", "kept");
  {
    ScratchDirectory second("support-test");
    EXPECT_NE(second.path(), first->path());
    EXPECT_TRUE(exists(second.path()));
    EXPECT_TRUE(exists(kept)) << "the second scratch directory removed the first's file";
  }
  EXPECT_TRUE(exists(kept)) << "removing the second scratch directory removed the first's file";
  const std::string path = first->path();
  first.reset();
  EXPECT_FALSE(exists(path));
}

}  // namespace
