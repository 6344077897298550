/*
 * Checks UpperCase on letters, the bytes bordering both letter ranges, 0x7F and 0xE4, then
 * UpperCased.
 */
#include "platform/upper_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
  std::string text = "abz AZ 09 @[`{~\xE4\x7F";
  UpperCase(text);
  EXPECT_EQ(text, "ABZ AZ 09 @[`{~\xE4\x7F");
  EXPECT_EQ(UpperCased("a:work.s00"), "A:WORK.S00");
}

}  // namespace
