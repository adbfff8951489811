// The musl build's strerror (launcher/musl_strerror.c), compiled here under another name, must give
// the text of this tree's glibc for every error number, the ones glibc knows no text for included,
// so that the launcher's messages read the same on musl. The glibc trees run this on the host's
// glibc and, under qemu-arm, on Debian 11's.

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
  for (const int number : {INT_MIN, INT_MIN + 1, INT_MAX}) {
    SCOPED_TRACE(number);
    const std::string expected = std::strerror(number);
    EXPECT_EQ(musl_build_strerror(number), expected);
  }
}

}  // namespace
