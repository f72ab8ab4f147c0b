// Bundle sales: PROD_SALE copied by position, products shadowed by a pack barcode removed.
#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/catalog.h"
#include "transfer/merchandise/merchandise.h"

namespace merchandise_test {
namespace {

// Pack rows are inserted at the head office through bound parameters. The terminal's PROD_SALE is
// read back whole.
class BundleSales : public MerchandiseTest {
protected:
    void add_pack(const std::vector<std::string>& values) {
        transfer::Params params;
        const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
        for (size_t i = 0; i < values.size(); ++i) params.emplace_back(names[i], price(values[i]));
        head_office->execute(
            "INSERT INTO PROD_SALE (PROD_ID, SAL_BARCODE, SAL_NAME, PACK_QTY, SAL_UNITNAME, SAL_PRICE, VIP_PRICE, "
            "P_PRICE, P_PRICE2) VALUES (:A, :B, :C, :D, :E, :F, :G, :H, :I)",
            params);
    }

    // SELECT * depends on the terminal table's column order. The older-table test relies on this:
    // its two price levels must end up last.
    Rows packs() { return sorted(*terminal, "SELECT * FROM PROD_SALE"); }
};

// The terminal starts without PROD_SALE. The name with quotes and comment markers must arrive
// verbatim. Products whose PROD_ID or BAR_CODE equals a pack barcode are removed, while empty
// values match nothing.
TEST_F(BundleSales, CreatesTheTableCopiesEveryPackAndRemovesTheProductsItShadows) {
    ASSERT_FALSE(transfer::table_exists(*terminal, "PROD_SALE"));
    add_pack({"P1", "PK1", "Six 'pack' -- ;", "6", "BOX", "100.5", "90", "80", "70"});
    add_pack({"P2", "PK2", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>"});
    add_pack({"P3", "", "No barcode", "2", "BAG", "10", "9", "8", "7"});
    add_terminal_product("PK1", "PK1", "X1");   // its PROD_ID is a pack barcode
    add_terminal_product("A2", "A2", "PK2");    // its BAR_CODE is a pack barcode
    add_terminal_product("KEEP", "KEEP", "");   // no barcode: an empty pack barcode must not touch it
    add_terminal_product("", "", "EMPTY_ID");   // empty product number: the same

    transfer::merchandise::send_bundle_sales(context);

    EXPECT_EQ(packs(), (Rows{{"P1", "PK1", "Six 'pack' -- ;", "6", "BOX", "100.5", "90", "80", "70"},
                             {"P2", "PK2", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>"},
                             {"P3", "", "No barcode", "2", "BAG", "10", "9", "8", "7"}}));
    // PK1 and A2 are gone. The empty product number sorts first.
    EXPECT_EQ(terminal_products(), (std::vector<std::string>{"", "KEEP"}));
    // A single progress line is logged, and the gauge runs to 3, the number of packs.
    EXPECT_EQ(output.lines, (std::vector<std::string>{std::string(kAddress) + "組銷資料傳送中...!"}));
    EXPECT_EQ(output.progress_maximum, 3);
    EXPECT_EQ(output.progress_value, 3);
}

// The second send replaces the terminal's packs with nothing. With no pack barcodes left, product
// PK1 survives even though it was shadowed before.
TEST_F(BundleSales, AnEmptyHeadOfficeTableEmptiesTheTerminalsAndRemovesNothing) {
    add_pack({"P1", "PK1", "old", "1", "EA", "1", "1", "1", "1"});
    transfer::merchandise::send_bundle_sales(context);
    head_office->execute("DELETE FROM PROD_SALE");
    add_terminal_product("PK1", "PK1", "PK1");
    transfer::merchandise::send_bundle_sales(context);
    EXPECT_TRUE(packs().empty());
    EXPECT_EQ(terminal_products(), (std::vector<std::string>{"PK1"}));
}

// The terminal table predates P_PRICE and P_PRICE2. After the send the row carries all nine
// values, and the terminal's OLD row is gone.
TEST_F(BundleSales, AnOlderTableGetsTheTwoPriceLevelsAppended) {
    terminal->execute(
        "CREATE TABLE PROD_SALE (PROD_ID VARCHAR(20) NOT NULL, SAL_BARCODE VARCHAR(20) NOT NULL, SAL_NAME VARCHAR(50), "
        "PACK_QTY INTEGER, SAL_UNITNAME VARCHAR(10), SAL_PRICE DOUBLE PRECISION, VIP_PRICE DOUBLE PRECISION)");
    terminal->execute("INSERT INTO PROD_SALE (PROD_ID, SAL_BARCODE) VALUES ('OLD', 'OLD')");
    add_pack({"P1", "PK1", "Pack", "6", "BOX", "100", "90", "80", "70"});
    transfer::merchandise::send_bundle_sales(context);
    EXPECT_EQ(packs(), (Rows{{"P1", "PK1", "Pack", "6", "BOX", "100", "90", "80", "70"}}));
}

// The middle pack has a null PROD_ID. The send throws, and the terminal still holds only its OLD
// row: neither P1 nor P3 was kept.
TEST_F(BundleSales, ANullProductNumberEndsTheTerminalsTurnAndKeepsThePreviousPacks) {
    transfer::merchandise::send_bundle_sales(context);  // creates PROD_SALE
    terminal->execute("INSERT INTO PROD_SALE (PROD_ID, SAL_BARCODE) VALUES ('OLD', 'OLDPK')");
    add_pack({"P1", "PK1", "first", "1", "EA", "1", "1", "1", "1"});
    add_pack({"<null>", "PK2", "broken", "1", "EA", "1", "1", "1", "1"});
    add_pack({"P3", "PK3", "after", "1", "EA", "1", "1", "1", "1"});

    EXPECT_THROW(transfer::merchandise::send_bundle_sales(context), transfer::DatabaseError);
    // The replacement stands or falls whole: a till never reads half a table.
    EXPECT_EQ(sorted(*terminal, "SELECT PROD_ID, SAL_BARCODE FROM PROD_SALE"), (Rows{{"OLD", "OLDPK"}}));
}

}  // namespace
}  // namespace merchandise_test
