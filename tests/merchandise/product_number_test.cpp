// No terminal row without a product number: such a head-office product is left out, with its reason beside
// the log, in every mode and key mode.
#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/merchandise/merchandise.h"

namespace merchandise_test {
namespace {

using transfer::KeyMode;
using transfer::TransferMode;

struct NumberCase {
    std::string product_number;
    TransferMode mode;
    KeyMode key;
};

class ProductNumber : public MerchandiseTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ProductNumber, AProductWithoutOneIsSkippedAndHarmsNoOtherRow) {
    const NumberCase& c = GetParam();
    add_product("P1", "B1");
    add_product(c.product_number, "B9", "C1", "10", "keyless");
    // Rows whose own numbers are empty, as a terminal's software may hold them: the keyless product's removal
    // step must not take them away.
    add_terminal_product("", "OTHER", "OTHERBAR", "someone else");
    queue(kMachine, "P1", "CHANGE");
    queue(kMachine, c.product_number, "CHANGE");
    output.mode = c.mode;
    output.key = c.key;

    transfer::merchandise::send_product_master(context);

    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, PROD_ID, PDC_NAME FROM LOC_PDC"),
              (Rows{{"", "OTHER", "someone else"}, {"P1", "P1", "name P1"}}));
    for (const std::string& line : output.lines) EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("without a product number"), std::string::npos) << output.details[0];
    EXPECT_NE(output.details[0].find("keyless"), std::string::npos) << output.details[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductNumber,
                         ::testing::Values(NumberCase{"", TransferMode::Full, KeyMode::Both},
                                           NumberCase{"   ", TransferMode::Full, KeyMode::Both},
                                           NumberCase{"", TransferMode::Full, KeyMode::ProductNumber},
                                           NumberCase{" ", TransferMode::Full, KeyMode::Barcode},
                                           NumberCase{"", TransferMode::Changes, KeyMode::Both},
                                           NumberCase{"  ", TransferMode::Changes, KeyMode::ProductNumber}));

}  // namespace
}  // namespace merchandise_test
