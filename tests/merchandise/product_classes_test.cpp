// Product classification: LOC_TYPE is rebuilt from the flattened head-office hierarchy.
#include "tests/merchandise/merchandise_fixture.h"
#include "tests/support/prepared_statements.h"
#include "transfer/merchandise/merchandise.h"

namespace merchandise_test {
namespace {

// The hierarchy has one break at each level. T2's department D9, G3's top category T9 and C4's
// group G9 don't exist, and C5 has no group.
class ProductClasses : public MerchandiseTest {
protected:
    void SetUp() override {
        MerchandiseTest::SetUp();
        head_office->execute("INSERT INTO PROD_DEPART VALUES ('D1', 'Fresh')");
        head_office->execute("INSERT INTO PROD_TOPITEM VALUES ('T1', 'Food', 'D1')");
        head_office->execute("INSERT INTO PROD_TOPITEM VALUES ('T2', 'Toys', 'D9')");  // department gone
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G1', 'Fruit', 'T1')");
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G2', 'Dolls', 'T2')");
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G3', 'Lost', 'T9')");  // top category gone
        add_class("C1", "Apples", "G1", "YES");
        add_class("C2", "Dolls", "G2", "N");
        add_class("C3", "Orphan", "G3", "<null>");
        add_class("C4", "No group", "G9", "");
        add_class("C5", "Nothing", "<null>", "Y");
        add_class("C6", "It's -- ; fine", "G1", "1");
        // The terminal's OLD class must disappear, since the table is rebuilt rather than merged.
        terminal->execute("INSERT INTO LOC_TYPE (TYPE_NO, TYPE_NAME) VALUES ('OLD', 'Old class')");
    }

    // The group and the show flag pass through price, so "<null>" gives a null column.
    void add_class(const std::string& id, const std::string& name, const std::string& group, const std::string& show) {
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME, PD_GRPID, M_SHOW) VALUES (:A, :B, :C, :D)",
                             {{"A", id}, {"B", name}, {"C", price(group)}, {"D", price(show)}});
    }

    // U_QTY and U_AMT are included to check that the transfer leaves them null.
    Rows classes() {
        return sorted(*terminal,
                      "SELECT TYPE_NO, TYPE_NAME, MID_ITEMID, MID_ITEMNAME, TOP_ITEMID, TOP_ITEMNAME, M_SHOW, PD_DEPID, "
                      "PD_DEPNAME, U_QTY, U_AMT FROM LOC_TYPE");
    }
};

// A missing ancestor empties its own level and every level above it, but the class's own M_SHOW is
// kept. Null becomes "" and "YES" arrives as "Y".
TEST_F(ProductClasses, EveryClassArrivesWithItsAncestorsAndEmptyTextsWhereALevelIsMissing) {
    const Rows expected = {
        {"C1", "Apples", "G1", "Fruit", "T1", "Food", "Y", "D1", "Fresh", "<null>", "<null>"},
        {"C2", "Dolls", "G2", "Dolls", "T2", "Toys", "N", "", "", "<null>", "<null>"},
        {"C3", "Orphan", "G3", "Lost", "", "", "", "", "", "<null>", "<null>"},
        {"C4", "No group", "", "", "", "", "", "", "", "<null>", "<null>"},
        {"C5", "Nothing", "", "", "", "", "Y", "", "", "<null>", "<null>"},
        {"C6", "It's -- ; fine", "G1", "Fruit", "T1", "Food", "1", "D1", "Fresh", "<null>", "<null>"},
    };
    // The transfer mode plays no part: both give the same table.
    for (auto mode : {transfer::TransferMode::Full, transfer::TransferMode::Changes}) {
        output.mode = mode;
        transfer::merchandise::send_product_classes(context);
        EXPECT_EQ(classes(), expected);
    }
    EXPECT_EQ(output.lines.back(), std::string(kAddress) + " 商品分類傳送中...!");
    // The gauge runs to 6, one step per class.
    EXPECT_EQ(output.progress_maximum, 6);
    EXPECT_EQ(output.progress_value, 6);
}

// With classic writes on, the terminal's prepared statements must include the exact row insert
// text.
TEST_F(ProductClasses, EachClassIsInsertedWithTheClassStatementOfTheSystem) {
    // Row by row, as an InterBase terminal gets them (a Firebird terminal gets the whole replacement in one block).
    settings.classic_terminal_writes = true;
    transfer::merchandise::send_product_classes(context);
    EXPECT_TRUE(zendrel_test::prepared_statement_texts(terminal_db).count(zendrel_test::as_sent(
        "Insert into LOC_TYPE(TYPE_NO,TYPE_NAME,MID_ITEMID,MID_ITEMNAME,TOP_ITEMID,TOP_ITEMNAME,M_SHOW,PD_DEPID,"
        "PD_DEPNAME) \n"
        " VALUES(:TYPE_NO,:TYPE_NAME,:MID_ITEMID,:MID_ITEMNAME,:TOP_ITEMID,:TOP_ITEMNAME,:M_SHOW,:PD_DEPID,"
        ":PD_DEPNAME) ")))
        << testing::PrintToString(zendrel_test::prepared_statement_texts(terminal_db));
}

// With no classes the terminal table is emptied, and the gauge maximum stays at -1, untouched.
TEST_F(ProductClasses, AnEmptyHierarchyEmptiesTheTerminalAndLeavesTheGaugeAlone) {
    head_office->execute("DELETE FROM PROD_ITEM");
    transfer::merchandise::send_product_classes(context);
    EXPECT_TRUE(classes().empty());
    EXPECT_EQ(output.progress_maximum, -1);
}

// The name is 21 bytes, one over the terminal's 20.
TEST_F(ProductClasses, AValueTooLongForItsColumnEndsTheTurnAndKeepsThePreviousClasses) {
    terminal->execute("INSERT INTO LOC_TYPE (TYPE_NO, TYPE_NAME) VALUES ('KEPT', 'kept class')");
    // TYPE_NAME holds 20 bytes at the terminal, 40 at the head office.
    head_office->execute("UPDATE PROD_ITEM SET PD_ITEMNAME = '123456789012345678901' WHERE PD_ITEMID = 'C3'");

    // This calls send_products, not send_product_classes, so the class failure must stop the whole
    // product send.
    EXPECT_THROW(transfer::merchandise::send_products(context), transfer::DatabaseError);

    // The failed rebuild leaves both earlier terminal classes in place.
    EXPECT_EQ(sorted(*terminal, "SELECT TYPE_NO, TYPE_NAME FROM LOC_TYPE"), (Rows{{"KEPT", "kept class"}, {"OLD", "Old class"}}));
    // The product master never started.
    EXPECT_EQ(std::count(output.lines.begin(), output.lines.end(), std::string(kAddress) + " 商品資料傳送中...!"), 0);
}

}  // namespace
}  // namespace merchandise_test
