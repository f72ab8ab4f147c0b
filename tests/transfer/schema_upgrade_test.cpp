// The terminal schema upgrade against empty, older and already upgraded terminals.
#include "transfer/schema_upgrade.h"

#include <gtest/gtest.h>

#include "tests/support/test_databases.h"
#include "transfer/catalog.h"
#include "transfer/run/run.h"

namespace {

using zendrel_test::rows_of;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Tables, columns with types, and indexes: enough to tell whether anything changed.
Rows catalog_snapshot(transfer::Connection& db) {
    // One row per user column, "TABLE.COLUMN:type:length", with length 0 when it is null; ORDER BY
    // 1 makes two snapshots of the same catalog come out in the same order.
    Rows all = rows_of(db,
                       "SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ':' || "
                       "F.RDB$FIELD_TYPE || ':' || COALESCE(F.RDB$FIELD_LENGTH, 0) FROM RDB$RELATION_FIELDS RF "
                       "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                       "WHERE RF.RDB$SYSTEM_FLAG = 0 ORDER BY 1");
    // User indexes only; names starting with RDB$ are those Firebird makes for itself, which are
    // left out.
    Rows indexes = rows_of(db,
                           "SELECT TRIM(RDB$RELATION_NAME) || '.' || TRIM(RDB$INDEX_NAME) FROM RDB$INDICES "
                           "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$INDEX_NAME NOT STARTING WITH 'RDB$' ORDER BY 1");
    // Columns come first, then indexes, each part sorted on its own, so any added column, changed
    // type or length, or new index makes two snapshots differ.
    all.insert(all.end(), indexes.begin(), indexes.end());
    return all;
}

// Sorted names of every non-system table, for comparing with a fixed list.
std::vector<std::string> user_tables(transfer::Connection& db) {
    std::vector<std::string> names;
    for (auto& row : rows_of(db, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                                 "ORDER BY 1"))
        names.push_back(row[0]);
    return names;
}

// On an empty database the upgrade creates all eleven tables and six indexes; that it does not
// throw shows the column additions for tables it has just created raise nothing.
TEST(SchemaUpgrade, AnEmptyTerminalGetsItsTablesAndIndexesAndNoColumnErrors) {
    TestDatabase database(Template::Empty);
    auto db = database.connect();
    ASSERT_NO_THROW(transfer::upgrade_terminal_schema(*db));
    EXPECT_EQ(user_tables(*db),
              (std::vector<std::string>{"ADDCASH_SUB", "ADDCASH_SUB2", "EINVOICE_WORD", "ENDCASH_DATA", "MEMBER",
                                        "MEMDIS_LEVEL", "MEMLEVEL_PDCLASS_DIS", "PGPROMOTION", "POS_COST",
                                        "SMARTCARD_DATA", "VIPCARD_SUB"}));
    for (const char* index : {"IDX_PG_PRO0", "IDX_ADDCASH_SUB_0", "IDX_ADDCASH_SUB2_0", "IDX_ENDCASH_DATA_0",
                              "IDX_SMARTCARD_DATA_0", "IDX_EINVOICE_WORD_0"})
        EXPECT_TRUE(transfer::index_exists(*db, index)) << index;
    // MEMBER was created with TOTAL_AMT as INTEGER; the later DOUBLE PRECISION step leaves it alone.
    EXPECT_EQ(rows_of(*db, "SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                           "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = 'MEMBER' "
                           "AND RF.RDB$FIELD_NAME = 'TOTAL_AMT'"),
              (Rows{{"8"}}));
    // Columns that the upgrade adds in later steps are present on the MEMBER it created.
    EXPECT_TRUE(db->query("SELECT ICPASS, ICPASS_YN, VIP_TAX, CLASS_ID FROM MEMBER").columns().size() == 4);
}

// The upgrade must be repeatable: run on an already upgraded terminal it changes no table, column
// type, length or index.
TEST(SchemaUpgrade, ASecondRunChangesNothing) {
    TestDatabase database(Template::Terminal);
    auto db = database.connect();
    // The first run brings the older template up to date, so the snapshot is taken of an upgraded
    // catalog.
    transfer::upgrade_terminal_schema(*db);
    Rows before = catalog_snapshot(*db);
    transfer::upgrade_terminal_schema(*db);
    EXPECT_EQ(catalog_snapshot(*db), before);
}

// The older terminal template still lacks ICPASS, so this shows the upgrade adding columns to
// existing tables.
TEST(SchemaUpgrade, AnOlderTerminalGetsTheMissingColumnsOfItsOwnTables) {
    TestDatabase database(Template::Terminal);
    auto db = database.connect();
    EXPECT_FALSE(db->query("SELECT * FROM MEMBER").has_column("ICPASS"));
    transfer::upgrade_terminal_schema(*db);
    transfer::ResultSet member = db->query("SELECT * FROM MEMBER");
    for (const char* column : {"ICPASS", "ICPASS_YN", "VIP_TAX", "PRICE_FLAG", "TOTAL_POINT", "IDIS"})
        EXPECT_TRUE(member.has_column(column)) << column;
    // ICPASS is added with a length of 10.
    EXPECT_EQ(rows_of(*db, "SELECT F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                           "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = 'MEMBER' "
                           "AND RF.RDB$FIELD_NAME = 'ICPASS'"),
              (Rows{{"10"}}));
    // LOC_PDC and LOC_TYPE exist in this template, so their missing columns are added too.
    transfer::ResultSet pdc = db->query("SELECT * FROM LOC_PDC");
    for (const char* column : {"TAX_KIND", "PD_CLASSID", "MEM_DISCOUNT", "VIP_PRICE", "CR_PRICE", "P_PU2", "P_PRICE",
                               "P_PRICE2", "N_PRICE", "PROD_ID2", "HEA_TAX", "FREE_TAX", "POINT_YN"})
        EXPECT_TRUE(pdc.has_column(column)) << column;
    transfer::ResultSet type = db->query("SELECT * FROM LOC_TYPE");
    for (const char* column : {"MID_ITEMID", "MID_ITEMNAME", "TOP_ITEMID", "TOP_ITEMNAME", "PD_DEPID", "PD_DEPNAME",
                               "M_SHOW", "U_QTY", "U_AMT"})
        EXPECT_TRUE(type.has_column(column)) << column;
    // The step that names its table with a trailing blank still reaches PTSALE.
    EXPECT_TRUE(db->query("SELECT * FROM PTSALE").has_column("POINT_YN"));
}

// The index is only made together with its table; a table that is already there is not given the
// index afterwards.
TEST(SchemaUpgrade, ATableThatExistsWithoutItsIndexKeepsLackingIt) {
    TestDatabase database(Template::Empty);
    auto db = database.connect();
    db->execute("CREATE TABLE PGPROMOTION (MASTERBILLID VARCHAR(20), TEMPPRODID VARCHAR(20))");
    transfer::upgrade_terminal_schema(*db);
    EXPECT_FALSE(transfer::index_exists(*db, "IDX_PG_PRO0"));
}

// The upgrade runs as part of a terminal's turn even with no category steps, and a failure in it
// ends the turn like a connection failure.
TEST(SchemaUpgrade, ARefusedCreateEndsTheTerminalsTurnWithItsErrorLine) {
    TestDatabase head_office_db(Template::HeadOffice);
    auto head_office = head_office_db.connect();
    TestDatabase database(Template::Empty);
    {
        auto db = database.connect();
        // The name of a step's index is already taken, so its CREATE INDEX is refused.
        db->execute("CREATE TABLE SOMETHING_ELSE (A VARCHAR(20))");
        db->execute("CREATE INDEX IDX_PG_PRO0 ON SOMETHING_ELSE (A)");
    }
    zendrel_test::RecordingOutput output;
    output.terminals = {{zendrel_test::server_address(1), "0001", "S,[x]"}};
    output.checked_terminals = {0};
    output.path = database.path();
    transfer::RunSettings login = zendrel_test::test_run_settings();
    // An empty step table, so only the schema upgrade runs during the turn.
    std::vector<transfer::TransferStep> no_categories;
    transfer::Transfer(*head_office, login, output, no_categories).run();
    // START, the connected line and the error line; no END line follows here.
    ASSERT_EQ(output.lines.size(), 3u);
    EXPECT_EQ(output.lines[1], "127.0.0.1/3051 連線正常...!");
    EXPECT_EQ(output.lines[2], "127.0.0.1/3051  Connect Error...!");
    auto db = database.connect();
    // Steps before the refused one stay in force; the table whose index failed stays too.
    EXPECT_TRUE(transfer::table_exists(*db, "MEMLEVEL_PDCLASS_DIS"));
    EXPECT_TRUE(transfer::table_exists(*db, "PGPROMOTION"));
    // The upgrade stopped at the refused step, so tables from later steps were never made.
    EXPECT_FALSE(transfer::table_exists(*db, "ADDCASH_SUB"));
}

// Only B and C are added: a name that cannot be written into DDL and a table that does not exist
// are skipped without an exception, leaving T1 with 3 columns.
TEST(ColumnAdders, NamesReachTheCatalogAsValuesAndUnsafeNamesAreNeverWrittenIntoDdl) {
    TestDatabase database(Template::Empty);
    auto db = database.connect();
    db->execute("CREATE TABLE T1 (A VARCHAR(1))");
    transfer::add_text_column(*db, "T1", "B", 4);
    transfer::add_number_column(*db, "T1", "C");
    transfer::add_text_column(*db, "T1", "D; DROP TABLE T1", 4);
    transfer::add_text_column(*db, "NO_SUCH_TABLE", "X", 4);
    EXPECT_EQ(db->query("SELECT * FROM T1").columns().size(), 3u);
}

// Once the link is cut, the catalog lookup behind each adder fails, and that failure must surface
// as ConnectionLost rather than look like the column already exists.
TEST(ColumnAdders, ALostConnectionIsRaisedNotTakenForAColumnThatExists) {
    TestDatabase database(Template::Empty);
    auto db = database.connect();
    db->execute("CREATE TABLE T1 (A VARCHAR(1))");
    ASSERT_TRUE(transfer::table_exists(*db, "T1"));
    db->abort_link();
    for (bool text : {true, false}) {
        try {
            if (text)
                transfer::add_text_column(*db, "T1", "B", 4);
            else
                transfer::add_number_column(*db, "T1", "C");
            // Reached only if the adder returned without throwing.
            ADD_FAILURE() << "a column addition over a cut link returned as if the column were there";
        } catch (const transfer::DatabaseError& error) {
            EXPECT_EQ(error.category(), transfer::DatabaseError::Category::ConnectionLost) << error.what();
        }
    }
}

}  // namespace
