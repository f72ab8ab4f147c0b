// POS keyboard layout: both key tables replaced, the later of two head-office rows with one key wins.
#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/merchandise/merchandise.h"

namespace merchandise_test {
namespace {

// Key rows go into either head-office key table with bound parameters.
class KeyboardLayout : public MerchandiseTest {
protected:
    // Any table name other than LOC_KEY_MAP goes to LOC_KEY_MAP_SUB. The memo passes through
    // price, so "<null>" is stored as null.
    void add_key(const char* table, const std::string& id, const std::string& pdc_no, const std::string& name,
                 const std::string& memo) {
        std::string sql = std::string(table) == "LOC_KEY_MAP"
                              ? "INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO, PDC_NAME, MEMO) VALUES (:A, :B, :C, :D)"
                              : "INSERT INTO LOC_KEY_MAP_SUB (ID_NO, PDC_NO, PDC_NAME, MEMO) VALUES (:A, :B, :C, :D)";
        head_office->execute(sql, {{"A", id}, {"B", pdc_no}, {"C", name}, {"D", price(memo)}});
    }
};

// LOC_KEY_MAP rows sharing an ID_NO collapse to the later one, so K'1 keeps P3/Juice. In
// LOC_KEY_MAP_SUB the pair K2/P5 collapses to "Milk 2", while K2/P6 stays.
TEST_F(KeyboardLayout, ReplacesBothTablesAndTheLaterDuplicateWins) {
    terminal->execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO) VALUES ('OLD', 'OLD')");
    terminal->execute("INSERT INTO LOC_KEY_MAP_SUB (ID_NO, PDC_NO) VALUES ('OLD', 'OLD')");
    add_key("LOC_KEY_MAP", "K'1", "P--1", "Tea; 'green'", "first");
    add_key("LOC_KEY_MAP", "K2", "P2", "Coffee", "<null>");
    add_key("LOC_KEY_MAP", "K'1", "P3", "Juice", "second");
    add_key("LOC_KEY_MAP", "K4", "P4", "A name longer than the forty bytes the terminal keeps", "");
    add_key("LOC_KEY_MAP_SUB", "K2", "P5", "Milk", "a");
    add_key("LOC_KEY_MAP_SUB", "K2", "P6", "Soy", "b");
    add_key("LOC_KEY_MAP_SUB", "K2", "P5", "Milk 2", "c");

    // Both modes must give the same tables. The second pass replaces what the first wrote, and the
    // terminal's OLD rows are gone after the first.
    for (auto mode : {transfer::TransferMode::Full, transfer::TransferMode::Changes}) {
        output.mode = mode;
        transfer::merchandise::send_keyboard_layout(context);
        // A null memo arrives as an empty text, and the long name is cut to 40 bytes. KEY_COLOR
        // stays null.
        EXPECT_EQ(sorted(*terminal, "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO, KEY_COLOR FROM LOC_KEY_MAP"),
                  (Rows{{"K'1", "P3", "Juice", "second", "<null>"},
                        {"K2", "P2", "Coffee", "", "<null>"},
                        {"K4", "P4", "A name longer than the forty bytes the t", "", "<null>"}}));
        EXPECT_EQ(sorted(*terminal, "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO, SORT_NO FROM LOC_KEY_MAP_SUB"),
                  (Rows{{"K2", "P5", "Milk 2", "c", "<null>"}, {"K2", "P6", "Soy", "b", "<null>"}}));
    }
    // No log line is written. The gauge maximum is 3, while LOC_KEY_MAP holds four head-office
    // rows with three distinct keys.
    EXPECT_TRUE(output.lines.empty());
    EXPECT_EQ(output.progress_maximum, 3);
}

// Both terminal tables are emptied, and the gauge maximum ends at 0 with nothing logged.
TEST_F(KeyboardLayout, EmptyHeadOfficeTablesEmptyTheTerminalsAndOnlyTheKeyTableSetsTheGauge) {
    terminal->execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO) VALUES ('OLD', 'OLD')");
    terminal->execute("INSERT INTO LOC_KEY_MAP_SUB (ID_NO, PDC_NO) VALUES ('OLD', 'OLD')");
    transfer::merchandise::send_keyboard_layout(context);
    EXPECT_TRUE(zendrel_test::rows_of(*terminal, "SELECT * FROM LOC_KEY_MAP").empty());
    EXPECT_TRUE(zendrel_test::rows_of(*terminal, "SELECT * FROM LOC_KEY_MAP_SUB").empty());
    EXPECT_EQ(output.progress_maximum, 0);
    EXPECT_TRUE(output.lines.empty());
}

}  // namespace
}  // namespace merchandise_test
