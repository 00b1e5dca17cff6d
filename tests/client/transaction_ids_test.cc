// The transaction ids of -R: what the normalisation makes of the -i value
// and which results may reach the provider's query.
#include <gtest/gtest.h>

#include "app/cmd_get_config.h"

namespace transaction_ids_test {
namespace {

TEST(TransactionIds, NormalisedThenOnlyNumbersJoinedByCommasPass) {
  struct Case {
    const char* given;
    const char* normalised;
    bool passes;
  };
  const Case cases[] = {
      {"12_34; 56", "12,34,56", true},
      {"7", "7", true},
      {" 1 2 ", "12", true},
      {"12;34_56,78", "12,34,56,78", true},
      {"", "", false},
      {"12,", "12,", false},
      {",12", ",12", false},
      {"12;;34", "12,,34", false},
      {"12,3a", "12,3a", false},
      {"-12", "-12", false},
      {"12&t=34", "12&t=34", false},
      {"12#x", "12#x", false},
      {"12\t34", "12\t34", false},
      {"１２", "１２", false},  // digits of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string ids = zc::NormaliseTransactionIds(c.given);
    EXPECT_EQ(ids, c.normalised);
    EXPECT_EQ(zc::IsTransactionIdList(ids), c.passes);
  }
}

}  // namespace
}  // namespace transaction_ids_test
