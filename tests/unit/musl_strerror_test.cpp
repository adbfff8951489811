// The musl build's strerror (crt/musl_strerror.cpp), compiled here under another name, must give
// the text of this tree's glibc for every error number, the ones glibc knows no text for included,
// so that the launcher's messages read the same on musl. The glibc trees run this on the host's
// glibc and, under qemu, on Debian 11's.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

extern "C" char* musl_build_strerror(int number);

namespace {

TEST(MuslStrerror, GivesGlibcsTextForEveryNumber) {
  for (int number = -3; number <= 300; ++number) {
    SCOPED_TRACE(number);
    const std::string expected = std::strerror(number);
    EXPECT_EQ(musl_build_strerror(number), expected);
  }
  // The extremes are the number as it is. glibc before 2.32 misprints INT_MIN on 64-bit machines
  // (Debian 11's arm64 userland says "Unknown error -18446744071562067968"), so there the
  // comparison with glibc is left out for that one number: the musl build's text is the number as
  // it is on every architecture.
  constexpr bool glibc_misprints_int_min = sizeof(long) == 8 && !__GLIBC_PREREQ(2, 32);
  for (const int number : {INT_MIN, INT_MIN + 1, INT_MAX}) {
    SCOPED_TRACE(number);
    const std::string expected = "Unknown error " + std::to_string(number);
    EXPECT_EQ(musl_build_strerror(number), expected);
    if (!(glibc_misprints_int_min && number == INT_MIN)) {
      EXPECT_EQ(std::strerror(number), expected);
    }
  }
}

}  // namespace
