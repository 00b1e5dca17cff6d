// ASCII case, checked numbers and the descriptor owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/ascii.h"
#include "common/checked.h"
#include "common/unique_fd.h"

namespace zf {
namespace small_helpers_test {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@[`{", "@[`{", "@[`{"},                                      // the neighbours of A-Z and a-z
      {"\xC3\x84rger.PDF", "\xC3\x84rger.pdf", "\xC3\x84RGER.PDF"},  // UTF-8 bytes untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AsciiLower(c.in), c.lower);
    EXPECT_EQ(AsciiUpper(c.in), c.upper);
  }
  EXPECT_EQ(AsciiLowerChar('Q'), 'q');
  EXPECT_EQ(AsciiLowerChar('\xC4'), '\xC4');
}

TEST(ParseInt, WholeDecimalTextsThatFit) {
  struct Case {
    const char* in;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"12abc", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto v = ParseInt<int64_t>(c.in);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
    }
  }
  EXPECT_FALSE(ParseInt<uint32_t>("-1"));
  EXPECT_FALSE(ParseInt<uint32_t>("4294967296"));
  EXPECT_EQ(ParseInt<uint32_t>("4294967295"), 4294967295u);
}

TEST(CheckedCast, RefusesWhatDoesNotFit) {
  EXPECT_EQ(checked_cast<int32_t>(int64_t{-5}), -5);
  EXPECT_EQ(checked_cast<size_t>(int64_t{7}), 7u);
  EXPECT_EQ(checked_cast<int64_t>(uint64_t{std::numeric_limits<int64_t>::max()}), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(checked_cast<size_t>(int64_t{-1}), std::range_error);
  EXPECT_THROW(checked_cast<int32_t>(int64_t{1} << 31), std::range_error);
  EXPECT_THROW(checked_cast<int64_t>(uint64_t{1} << 63), std::range_error);
  EXPECT_THROW(checked_cast<uint8_t>(256), std::range_error);
  EXPECT_TRUE(FitsIn<int8_t>(-128));
  EXPECT_FALSE(FitsIn<int8_t>(-129));
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceWhateverWayItGoes) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
  }
  EXPECT_FALSE(IsOpen(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  UniqueFd first(raw);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT: the moved-from owner holds nothing
  EXPECT_EQ(second.get(), raw);
  const int given = second.release();
  EXPECT_FALSE(second.valid());
  EXPECT_TRUE(IsOpen(given));
  UniqueFd third(given);
  EXPECT_TRUE(third.close());
  EXPECT_FALSE(IsOpen(given));
  EXPECT_FALSE(third.close());  // nothing left to close
}

}  // namespace
}  // namespace small_helpers_test
}  // namespace zf
