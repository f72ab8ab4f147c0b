// Product row writer: which terminal rows a product replaces, and how its values are converted.
#include <tuple>

#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/merchandise/product_row_writer.h"
#include "transfer/shared/row_guard.h"

namespace merchandise_test {
namespace {

using transfer::KeyMode;
using transfer::TransferMode;
using transfer::merchandise::ProductRowWriter;
using transfer::merchandise::ProductWritePath;

// Every case runs on both ways of writing: the InterBase-compatible one and the batched Firebird one.
const auto kBothPaths = ::testing::Values(ProductWritePath::Classic, ProductWritePath::Batched);

// Gives each write path a short name that is joined into the generated test names, so a failing
// case shows which path it ran on.
std::string path_name(ProductWritePath path) { return path == ProductWritePath::Classic ? "Classic" : "Batched"; }

// rounded_text rounds halves away from zero on either side, so 2.5 gives 3 and -2.5 gives -3.
// padded_text keeps two decimals, right-aligned in eight characters. A wider number is not cut:
// 123456.789 gives the nine-character "123456.79".
TEST(PriceText, RoundsHalvesAwayFromZeroAndPadsLikeTheFormats) {
    struct Case {
        double number;
        const char* rounded;
        const char* padded;
    };
    const Case cases[] = {
        {0, "0", "    0.00"},
        {0.5, "1", "    0.50"},
        {2.5, "3", "    2.50"},
        {12.5, "13", "   12.50"},
        {-2.5, "-3", "   -2.50"},
        {-0.4, "0", "   -0.40"},
        {99.4, "99", "   99.40"},
        {1.5, "2", "    1.50"},
        {1234.5, "1235", " 1234.50"},
        {123456.789, "123457", "123456.79"},
        {2.675, "3", "    2.68"},      // a binary 2.67499999... shown as 2.675 rounds up
        {1.005, "1", "    1.01"},
        {-0.001, "0", "    0.00"},     // no negative zero
        {9.995, "10", "   10.00"},
        {99999.995, "100000", "100000.00"},
        {12345678901.0, "12345678901", "12345678901.00"},
    };
    // Both texts are checked for each case, and the streamed number names the case that failed.
    for (const Case& c : cases) {
        EXPECT_EQ(transfer::merchandise::rounded_text(c.number), c.rounded) << c.number;
        EXPECT_EQ(transfer::merchandise::padded_text(c.number), c.padded) << c.number;
    }
}

// Null, empty and non-numeric fields all read as 0. Blanks around a number are accepted. A Decimal
// of 9940 with scale 2 reads as 99.4.
TEST(PriceText, FieldsReadAsNumbersGiveZeroWhenEmptyOrNotANumber) {
    using transfer::Value;
    EXPECT_EQ(transfer::merchandise::number_of(Value()), 0);
    EXPECT_EQ(transfer::merchandise::number_of(Value("")), 0);
    EXPECT_EQ(transfer::merchandise::number_of(Value("abc")), 0);
    EXPECT_EQ(transfer::merchandise::number_of(Value(" 12.5 ")), 12.5);
    EXPECT_EQ(transfer::merchandise::number_of(Value(transfer::Decimal{9940, 2})), 99.4);
}

// The path stays Classic unless a parameterised suite sets it. This lets plain TEST_F cases use
// the same write helper.
class ProductRowWriterTest : public MerchandiseTest {
protected:
    ProductWritePath path = ProductWritePath::Classic;

    /// Writes the head-office product `id` as the product master does: under the row guard, then whatever
    /// waits for its batch is sent. False when the product got its data-error line.
    bool write(const std::string& id, TransferMode mode = TransferMode::Full, KeyMode key = KeyMode::Both) {
        transfer::ResultSet product = head_office->query("SELECT * FROM PRODUCT WHERE PROD_ID = :ID", {{"ID", id}});
        // The product must exist at the head office, or the writer would be handed an empty
        // result.
        EXPECT_FALSE(product.eof());
        ProductRowWriter writer(context, mode, key, path);
        // Only a rise in the refused tally marks a failed product. The return value compares
        // against this count taken before the write.
        int refused = context.tally.refused;
        // The guard wraps the write with the product id. On the classic path this turns a thrown
        // refusal into the data-error line and a refused count, instead of an exception; the
        // unguarded test further down shows the throw.
        transfer::guard_row(context, id, [&] { writer.write(product); });
        // finish runs after the guard. On the batched path, rows the writer still holds are sent
        // here. The guarded refusal test shows a failure surfacing then still gets its line and
        // count.
        writer.finish();
        return context.tally.refused == refused;
    }
};

/// A row writer suite whose cases run on both paths.
class EveryPath : public ProductRowWriterTest, public ::testing::WithParamInterface<ProductWritePath> {
protected:
    // The base SetUp must run first. The path is then taken from the parameter.
    void SetUp() override {
        ProductRowWriterTest::SetUp();
        path = GetParam();
    }
};

// The terminal holds rows that match product P1 (barcode B1) in exactly one way each, plus two bystanders.
struct KeyCase {
    KeyMode key;
    TransferMode mode;
    // An empty or blank barcode tests the case where only the number half can match. NO_BAR, whose
    // barcode is also empty, must then stay.
    const char* barcode;
    std::vector<std::string> left;  // PDC_NO of the terminal rows after the write, sorted
};

// The keys array is indexed by the KeyMode value, so its order must follow the enum's declaration
// order. For example, Barcode, Changes, "" on Batched gives ByBarcodeChangesWithoutBarcodeBatched;
// " " is also named WithoutBarcode.
std::string key_case_name(const ::testing::TestParamInfo<std::tuple<KeyCase, ProductWritePath>>& info) {
    const char* keys[] = {"ByNumber", "ByBarcode", "ByBoth"};
    const KeyCase& c = std::get<0>(info.param);
    return std::string(keys[static_cast<int>(c.key)]) + (c.mode == TransferMode::Full ? "Full" : "Changes") +
           (std::string(c.barcode) == "B1" ? "" : "WithoutBarcode") + path_name(std::get<1>(info.param));
}

class KeyLookup : public ProductRowWriterTest,
                  public ::testing::WithParamInterface<std::tuple<KeyCase, ProductWritePath>> {};

TEST_P(KeyLookup, ReplacesExactlyTheRowsThatStandForTheProduct) {
    const KeyCase& c = std::get<0>(GetParam());
    path = std::get<1>(GetParam());
    // Each old row, named 'old' by default, matches P1 in exactly one way, so the rows left over
    // show which match the key mode used.
    add_terminal_product("BY_ID", "P1", "B9");    // same PROD_ID
    add_terminal_product("BY_BAR", "Q2", "B1");   // same BAR_CODE
    add_terminal_product("P1", "Q3", "B8");       // same PDC_NO
    add_terminal_product("OTHER", "Z", "BZ");
    add_terminal_product("NO_BAR", "E", "");      // another product without a barcode
    add_product("P1", c.barcode);

    write("P1", c.mode, c.key);

    // The new row's PDC_NO is P1 as well; count it apart from an old P1 row by its name.
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC WHERE PDC_NAME = 'name P1'"),
              (Rows{{"P1", "name P1"}}));
    // Only rows still named 'old' are collected. This keeps the new P1 row out of the comparison.
    std::vector<std::string> left;
    for (auto& row : sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC WHERE PDC_NAME = 'old'")) left.push_back(row[0]);
    EXPECT_EQ(left, c.left);
}

// With B1, ProductNumber removes only BY_ID. Barcode removes BY_ID and BY_BAR in Full, but only
// BY_BAR in Changes. Both removes BY_BAR and the old P1 (by PDC_NO) in Full, keeping BY_ID, and
// removes BY_ID and BY_BAR in Changes.
INSTANTIATE_TEST_SUITE_P(
    ModesAndBarcodes, KeyLookup,
    ::testing::Combine(::testing::Values(
        KeyCase{KeyMode::ProductNumber, TransferMode::Full, "B1", {"BY_BAR", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::ProductNumber, TransferMode::Changes, "B1", {"BY_BAR", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Barcode, TransferMode::Full, "B1", {"NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Barcode, TransferMode::Changes, "B1", {"BY_ID", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Both, TransferMode::Full, "B1", {"BY_ID", "NO_BAR", "OTHER"}},
        KeyCase{KeyMode::Both, TransferMode::Changes, "B1", {"NO_BAR", "OTHER", "P1"}},
        // Without a barcode only the number half matches: other products without one are never touched.
        KeyCase{KeyMode::ProductNumber, TransferMode::Full, "", {"BY_BAR", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Barcode, TransferMode::Full, "", {"BY_BAR", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Barcode, TransferMode::Changes, "", {"BY_BAR", "NO_BAR", "OTHER", "P1"}},
        KeyCase{KeyMode::Both, TransferMode::Full, "", {"BY_BAR", "BY_ID", "NO_BAR", "OTHER"}},
        KeyCase{KeyMode::Both, TransferMode::Changes, " ", {"BY_BAR", "NO_BAR", "OTHER", "P1"}}),
    kBothPaths),
    key_case_name);

// P1 and P2 share barcode B1. Keyed by number both stay; keyed by barcode or by both, writing P2
// removes P1.
TEST_P(EveryPath, TwoProductsWithOneBarcodeKeepOnlyTheLaterOneUnlessKeyedByNumber) {
    add_product("P1", "B1");
    add_product("P2", "B1");
    for (KeyMode key : {KeyMode::ProductNumber, KeyMode::Barcode, KeyMode::Both}) {
        // The table is emptied for each key mode, so one mode's rows cannot affect the next.
        terminal->execute("DELETE FROM LOC_PDC");
        write("P1", TransferMode::Full, key);
        write("P2", TransferMode::Full, key);
        std::vector<std::string> expected =
            key == KeyMode::ProductNumber ? std::vector<std::string>{"P1", "P2"} : std::vector<std::string>{"P2"};
        EXPECT_EQ(terminal_products(), expected) << static_cast<int>(key);
    }
}

struct StorePriceCase {
    // "<null>" stands for a NULL store price; its case falls back like a missing row.
    const char* store_price;  // "-" for no STORE_QTY row of this store
    const char* psale;
    const char* expected;
};

class StorePrice : public ProductRowWriterTest,
                   public ::testing::WithParamInterface<std::tuple<StorePriceCase, ProductWritePath>> {};

TEST_P(StorePrice, TakesTheStorePriceUnroundedOrFallsBackToTheRoundedListPrice) {
    const StorePriceCase& c = std::get<0>(GetParam());
    path = std::get<1>(GetParam());
    add_product("P1", "B1", "C1", c.psale);
    // Another store's row with price 77 is always present. No expected value is 77, so only this
    // store's row is ever taken.
    head_office->execute("INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, PSALE_PRICE) VALUES ('P1', 'S02', 77)");
    if (std::string(c.store_price) != "-")
        head_office->execute("INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, PSALE_PRICE) VALUES ('P1', :STORE, :PRICE)",
                             {{"STORE", kStore}, {"PRICE", price(c.store_price)}});
    write("P1");
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT STD_PRICE FROM LOC_PDC"), (Rows{{c.expected}}));
}

// No row, a zero price or a NULL price all fall back to the list price 12.5, rounded to 13. A real
// store price of 12.5 stays unrounded. A NULL list price with no store row gives 0.
INSTANTIATE_TEST_SUITE_P(StoreQty, StorePrice,
                         ::testing::Combine(::testing::Values(StorePriceCase{"-", "12.5", "13"},
                                                              StorePriceCase{"0", "12.5", "13"},
                                                              StorePriceCase{"<null>", "12.5", "13"},
                                                              StorePriceCase{"12.5", "20", "12.5"},
                                                              StorePriceCase{"-", "<null>", "0"}),
                                            kBothPaths),
                         [](const ::testing::TestParamInfo<std::tuple<StorePriceCase, ProductWritePath>>& info) {
                             // Cases are named by index because values like "12.5" or "<null>"
                             // cannot appear in gtest names.
                             return "Case" + std::to_string(info.index) + path_name(std::get<1>(info.param));
                         });

TEST_P(EveryPath, MapsEveryColumnWithItsConversion) {
    // Quotes, semicolons and comment markers in the values check that they reach the terminal as
    // plain data on both paths.
    head_office->execute(
        "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_ID2, PROD_SNAME, PROD_BARCODE, UNITNAME, PD_ITEMID, "
        "PD_CLASSID, SALE_PRICE, PSALE_PRICE, VIP_PRICE, CR_PRICE, P_PRICE, P_PRICE2, N_PRICE, STD_COST, AVG_COST, "
        "SAL_TAG, TAX_KIND, P_PU, P_PU2, MEM_DISCOUNT, FREE_TAX, HEA_TAX, POINT_YN) VALUES (:ID, :NAME, "
        ":ID2, :SNAME, :BARCODE, 'PCS', 'C1', 'K1', 99.4, 12.5, NULL, 0, 8.25, NULL, 7, 1234.5, NULL, 'S', 'T1', "
        "'Y', 'N', 'Y', NULL, NULL, 'Y')",
        {{"ID", "P'1;--"}, {"NAME", "Tea 'green' -- ; DROP"}, {"ID2", "X'2"}, {"SNAME", "a;b"}, {"BARCODE", "B'1"}});
    write("P'1;--");
    // Traced conversions: SALE_PRICE 99.4 becomes GEN_PRICE 99. PSALE_PRICE 12.5 with no store row
    // becomes STD_PRICE 13. STD_COST and AVG_COST become padded text. VIP_PRICE and P_PRICE2, NULL
    // at the head office, come out as 12.5. FREE_TAX and HEA_TAX, also NULL, come out as 0.
    EXPECT_EQ(zendrel_test::rows_of(*terminal,
                                    "SELECT PDC_NO, PDC_NAME, PROD_ID, PROD_ID2, INV_NAME, BAR_CODE, PDC_UNIT, "
                                    "GEN_PRICE, STD_PRICE, STK_PRICE, PCH_PRICE, PD_CLASSID, STOP_CODE, PDC_TYPE, "
                                    "VIP_PRICE, CR_PRICE, TAX_KIND, P_PU, P_PU2, MEM_DISCOUNT, P_PRICE, P_PRICE2, "
                                    "N_PRICE, FREE_TAX, HEA_TAX, POINT_YN FROM LOC_PDC"),
              (Rows{{"P'1;--", "Tea 'green' -- ; DROP", "P'1;--", "X'2", "a;b", "B'1", "PCS", "99", "13", " 1234.50",
                     "    0.00", "K1", "S", "C1", "12.5", "0", "T1", "Y", "N", "Y", "8.25", "12.5", "7", "0", "0",
                     "Y"}}));
}

TEST_P(EveryPath, CostsAndSalePriceEdgeValues) {
    add_product("P1", "B1");
    // STD_COST is wider than the padding and must not be cut. A NULL SALE_PRICE must give
    // GEN_PRICE 0.
    head_office->execute("UPDATE PRODUCT SET STD_COST = 123456.789, AVG_COST = 1.5, SALE_PRICE = NULL");
    write("P1");
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT GEN_PRICE, STK_PRICE, PCH_PRICE FROM LOC_PDC"),
              (Rows{{"0", "123456.79", "    1.50"}}));
}

TEST_F(ProductRowWriterTest, ARefusedNewRowKeepsTheOldRowsAndRaises) {
    // The constraint makes the terminal refuse any row named 'refused', which gives a refusal on
    // demand.
    terminal->execute("ALTER TABLE LOC_PDC ADD CONSTRAINT NO_REFUSED CHECK (PDC_NAME IS DISTINCT FROM 'refused')");
    add_terminal_product("P1", "P1", "B1", "old");
    add_product("P1", "B1", "C1", "10", "refused");
    transfer::ResultSet product = head_office->query("SELECT * FROM PRODUCT WHERE PROD_ID = 'P1'");
    // The classic path writes at once, so the refusal is raised by the write itself.
    ProductRowWriter writer(context, TransferMode::Full, KeyMode::Both, ProductWritePath::Classic);
    try {
        writer.write(product);
        // Reached only if the classic write swallowed the refusal.
        FAIL() << "the refused row was not reported";
    } catch (const transfer::DatabaseError& error) {
        EXPECT_EQ(error.category(), transfer::DatabaseError::Category::RefusedWrite);
    }
    // finish is still called after the throw, as the product master would do once the guard has
    // handled it.
    writer.finish();
    // The old row survives, so removing it did not stick once the new row was refused.
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC"), (Rows{{"P1", "old"}}));
}

TEST_P(EveryPath, ARefusedNewRowKeepsTheOldRowsAndGetsItsDataErrorLineWithTheReason) {
    terminal->execute("ALTER TABLE LOC_PDC ADD CONSTRAINT NO_REFUSED CHECK (PDC_NAME IS DISTINCT FROM 'refused')");
    add_terminal_product("P1", "P1", "B1", "old");
    add_product("P1", "B1", "C1", "10", "refused");
    EXPECT_FALSE(write("P1"));
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC"), (Rows{{"P1", "old"}}));
    // The line is the product id followed directly by the error text, with nothing between.
    EXPECT_EQ(output.lines, (std::vector<std::string>{"P1Data Error...!"}));
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("NO_REFUSED"), std::string::npos) << output.details[0];
    EXPECT_EQ(context.tally.sent, 0);
    // A refused product counts once as refused and never as sent.
    EXPECT_EQ(context.tally.refused, 1);
}

TEST_P(EveryPath, AValueItsColumnCannotTakeFailsTheProductAloneBeforeAnythingIsSent) {
    add_terminal_product("P1", "P1", "B1", "old");
    add_product("P1", "B1");
    add_product("P2", "B2");
    // 9999999999 does not fit the INTEGER column. P1 fails on its own, and P2, written afterwards,
    // goes through normally.
    head_office->execute("UPDATE PRODUCT SET SALE_PRICE = 9999999999 WHERE PROD_ID = 'P1'");  // INTEGER GEN_PRICE
    EXPECT_FALSE(write("P1"));
    EXPECT_TRUE(write("P2"));
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC"), (Rows{{"P1", "old"}, {"P2", "name P2"}}));
    ASSERT_EQ(output.details.size(), 1u);
    // The reason names the column that could not take the value.
    EXPECT_NE(output.details[0].find("GEN_PRICE"), std::string::npos) << output.details[0];
}

// Runs every EveryPath case once per path, named Classic or Batched.
INSTANTIATE_TEST_SUITE_P(Paths, EveryPath, kBothPaths,
                         [](const ::testing::TestParamInfo<ProductWritePath>& info) { return path_name(info.param); });

}  // namespace
}  // namespace merchandise_test
