#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/table_builder.h"

namespace {

// The version marker must survive optimisation and linking: a search of the
// program file for it is how an installed copy is identified.
TEST(ProgramImage, HoldsTheVersionMarker) {
  const testing_dbf::Bytes image = testing_dbf::read_file(HDRMEDIC_EXE);
  ASSERT_FALSE(image.empty());
  const std::string marker = "VeRsIoN=HDRMEDIC v108 Jan 28 1991";
  const auto found = std::search(image.begin(), image.end(), marker.begin(), marker.end());
  EXPECT_NE(found, image.end());
}

}  // namespace
