// The database layer against a real Firebird server: reads, assignments, post, upsert, apply, refusals.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "tests/support/test_databases.h"
#include "transfer/database/catalog_cache.h"
#include "transfer/database/editable_rows.h"

namespace {

using transfer::Connection;
using transfer::DatabaseError;
using transfer::Decimal;
using transfer::EditableRows;
using transfer::Value;
using zendrel_test::rows_of;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

using Rows = std::vector<std::vector<std::string>>;

class DatabaseLayer : public ::testing::Test {
protected:
    TestDatabase database{Template::Empty};
    std::unique_ptr<Connection> db = database.connect();

    void SetUp() override {
        db->execute(
            "CREATE TABLE ITEMS (ID VARCHAR(20) NOT NULL, NAME VARCHAR(10), FIXED CHAR(6), QTY INTEGER, "
            "PRICE NUMERIC(12,2), RATE DOUBLE PRECISION, NOTE VARCHAR(30), CREATED DATE, STAMP TIMESTAMP, "
            "FLAG VARCHAR(1) DEFAULT 'N' NOT NULL)");
    }
};

TEST_F(DatabaseLayer, ReadsNullAsEmptyTextAndKeepsCharBlanksAndShortestNumbers) {
    db->execute(
        "INSERT INTO ITEMS (ID, NAME, FIXED, QTY, PRICE, RATE, CREATED, STAMP) VALUES "
        "('A', NULL, 'ab', 7, 150.00, 0.1, '2026-12-05', '2026-12-05 07:08:09')");
    transfer::ResultSet rows = db->query("SELECT * FROM ITEMS");
    ASSERT_EQ(rows.record_count(), 1);
    EXPECT_EQ(rows.record_number(), 1);
    EXPECT_EQ(rows.text("name"), "");
    EXPECT_TRUE(rows.value("NAME").is_null());
    EXPECT_EQ(rows.text("FIXED"), "ab    ");
    EXPECT_EQ(rows.text("QTY"), "7");
    EXPECT_EQ(rows.text("PRICE"), "150");
    EXPECT_EQ(rows.text("RATE"), "0.1");
    EXPECT_EQ(rows.text("CREATED"), "2026/12/05");
    EXPECT_EQ(rows.text("STAMP"), "2026/12/05 07:08:09");
    EXPECT_EQ(rows.text(0), "A");
    rows.next();
    EXPECT_TRUE(rows.eof());
    EXPECT_THROW(rows.text("ID"), DatabaseError);
}

TEST_F(DatabaseLayer, NamedParametersBindTwiceAndMissingOnesFailBeforeExecution) {
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES (:K, :K)", {{"k", Value("x")}});
    EXPECT_EQ(rows_of(*db, "SELECT ID, NAME FROM ITEMS"), (Rows{{"x", "x"}}));
    try {
        db->execute("DELETE FROM ITEMS WHERE ID = :ID AND NAME = :NAME", {{"ID", Value("x")}});
        FAIL() << "missing parameter accepted";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("NAME"), std::string::npos) << error.what();
    }
    EXPECT_EQ(rows_of(*db, "SELECT COUNT(*) FROM ITEMS"), (Rows{{"1"}}));
}

TEST_F(DatabaseLayer, ValuesWithQuotesAndCommentMarkersRoundTripAsBoundParameters) {
    const std::string key = "O'Neil -- '; DELETE FROM ITEMS; --";
    ASSERT_TRUE(db->upsert("ITEMS", "ID = :ID", {{"ID", Value(key.substr(0, 20))}},
                           {{"ID", Value(key.substr(0, 20))}, {"NOTE", Value(key)}}));
    transfer::ResultSet rows = db->query("SELECT ID, NOTE FROM ITEMS WHERE ID = :ID", {{"ID", Value(key.substr(0, 20))}});
    ASSERT_EQ(rows.record_count(), 1);
    EXPECT_EQ(rows.text("ID"), key.substr(0, 20));
    EXPECT_EQ(rows.text("NOTE"), key.substr(0, 30));
}

TEST_F(DatabaseLayer, Big5BytesPassUnchangedFromOneDatabaseToTheOther) {
    TestDatabase terminal_database(Template::Empty, 2);
    auto terminal = terminal_database.connect();
    terminal->execute("CREATE TABLE NAMES (ID INTEGER, NAME VARCHAR(40))");
    const std::string big5 = "\xB0\xD3\xAB\x7E\xA6\x57\xBA\xD9 \xA4\xA4\xA4\xE5";  // 商品名稱 中文
    db->execute("INSERT INTO ITEMS (ID, NOTE) VALUES ('B', :NAME)", {{"NAME", Value(big5)}});
    transfer::ResultSet source = db->query("SELECT NOTE FROM ITEMS");
    EditableRows target = terminal->open_rows("NAMES");
    ASSERT_TRUE(target.append_row({{"ID", Value(1)}, {"NAME", Value(source.text("NOTE"))}}));
    EXPECT_EQ(rows_of(*terminal, "SELECT NAME FROM NAMES"), (Rows{{big5}}));
}

struct AssignCase {
    const char* column;
    Value value;
    const char* stored;  // text read back, or nullptr when the assignment must fail naming the column
};

class Assignment : public DatabaseLayer, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(Assignment, ConvertsByTheColumnsType) {
    const AssignCase& c = GetParam();
    EditableRows rows = db->open_rows("ITEMS");
    rows.append();
    rows.set("ID", Value("K"));
    if (!c.stored) {
        try {
            rows.set(c.column, c.value);
            FAIL() << "assignment accepted";
        } catch (const DatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find(c.column), std::string::npos) << error.what();
        }
        return;
    }
    rows.set(c.column, c.value);
    rows.post();
    ASSERT_TRUE(rows.apply());
    EXPECT_EQ(rows_of(*db, std::string("SELECT ") + c.column + " FROM ITEMS"), (Rows{{c.stored}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Assignment,
    ::testing::Values(AssignCase{"NAME", Value("ABCDEFGHIJKL"), "ABCDEFGHIJ"},
                      // five Big5 characters are 10 bytes; a sixth would not fit whole
                      AssignCase{"NAME", Value("a\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"),
                                 "a\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"},
                      AssignCase{"NAME", Value(""), ""},
                      AssignCase{"NAME", Value(12.5), "12.5"},
                      AssignCase{"NAME", Value(13.0), "13"},
                      AssignCase{"QTY", Value("abc"), nullptr},
                      AssignCase{"QTY", Value(""), nullptr},
                      AssignCase{"RATE", Value("1,5"), nullptr},
                      AssignCase{"QTY", Value(12.5), "13"},
                      AssignCase{"QTY", Value(-12.5), "-13"},
                      AssignCase{"QTY", Value(2.5), "3"},
                      AssignCase{"QTY", Value(" 42 "), "42"},
                      AssignCase{"QTY", Value("99999999999"), nullptr},
                      AssignCase{"PRICE", Value("1.005"), "1.01"},
                      AssignCase{"PRICE", Value(Decimal{12345, 3}), "12.35"},
                      AssignCase{"RATE", Value("  0.25"), "0.25"},
                      AssignCase{"RATE", Value(Decimal{995, 1}), "99.5"}));

TEST_F(DatabaseLayer, PostRefusesAnEmptyNotNullColumnNamingIt) {
    EditableRows rows = db->open_rows("ITEMS");
    rows.append();
    rows.set("NAME", Value("x"));
    try {
        rows.post();
        FAIL() << "post accepted a row without ID";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("ID"), std::string::npos) << error.what();
    }
    // FLAG is NOT NULL too, but has a default: a new row may leave it to the table.
    rows.set("ID", Value("x"));
    rows.post();
    ASSERT_TRUE(rows.apply());
    EXPECT_EQ(rows_of(*db, "SELECT ID, FLAG FROM ITEMS"), (Rows{{"x", "N"}}));
}

TEST_F(DatabaseLayer, UpsertEditsOnlyTheFirstRowFoundAndAppendsWhenNoneIs) {
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES ('A', 'first')");
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES ('A', 'second')");
    ASSERT_TRUE(db->upsert("ITEMS", "ID = :ID", {{"ID", Value("A")}}, {{"NOTE", Value("edited")}}));
    EXPECT_EQ(rows_of(*db, "SELECT NAME, NOTE FROM ITEMS ORDER BY NAME"),
              (Rows{{"first", "edited"}, {"second", "<null>"}}));
    ASSERT_TRUE(db->upsert("ITEMS", "ID = :ID", {{"ID", Value("B")}}, {{"ID", Value("B")}, {"NOTE", Value("new")}}));
    EXPECT_EQ(rows_of(*db, "SELECT ID, NOTE FROM ITEMS WHERE ID = 'B'"), (Rows{{"B", "new"}}));
}

class Refusal : public DatabaseLayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(Refusal, DropsTheRowSilentlyAndLaterRowsApply) {
    db->execute("CREATE UNIQUE INDEX ITEMS_ID ON ITEMS (ID)");
    db->execute("ALTER TABLE ITEMS ADD CONSTRAINT QTY_POSITIVE CHECK (QTY IS NULL OR QTY >= 0)");
    db->execute("CREATE EXCEPTION NO_BANNED 'banned name'");
    db->execute(
        "CREATE TRIGGER ITEMS_BANNED FOR ITEMS BEFORE INSERT OR UPDATE AS BEGIN "
        "IF (NEW.NAME = 'banned') THEN EXCEPTION NO_BANNED; END");
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES ('taken', 'old')");

    const std::string refused = GetParam();
    EditableRows rows = db->open_rows("ITEMS", "ID <> :NONE", {{"NONE", Value("-")}});
    transfer::Params bad{{"ID", Value("new")}};
    if (refused == "unique") bad = {{"ID", Value("taken")}};
    if (refused == "check") bad.emplace_back("QTY", Value(-1));
    if (refused == "trigger") bad.emplace_back("NAME", Value("banned"));
    EXPECT_FALSE(rows.append_row(bad));
    EXPECT_TRUE(rows.append_row({{"ID", Value("after")}, {"NAME", Value("ok")}}));
    EXPECT_EQ(rows_of(*db, "SELECT ID, NAME FROM ITEMS ORDER BY ID"), (Rows{{"after", "ok"}, {"taken", "old"}}));

    // An edit refused the same way leaves the stored row as it was.
    rows.requery();
    ASSERT_TRUE(rows.locate("ID", Value("after")));
    rows.edit();
    if (refused == "unique") rows.set("ID", Value("taken"));
    if (refused == "check") rows.set("QTY", Value(-5));
    if (refused == "trigger") rows.set("NAME", Value("banned"));
    rows.post();
    EXPECT_FALSE(rows.apply());
    EXPECT_EQ(rows.text("ID"), "after");
    EXPECT_EQ(rows_of(*db, "SELECT ID, NAME, QTY FROM ITEMS ORDER BY ID"),
              (Rows{{"after", "ok", "<null>"}, {"taken", "old", "<null>"}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Refusal, ::testing::Values("unique", "check", "trigger"));

TEST_F(DatabaseLayer, AnEditOfARowDeletedMeanwhileIsARefusal) {
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES ('A', 'x')");
    EditableRows rows = db->open_rows("ITEMS", "ID = :ID", {{"ID", Value("A")}});
    db->execute("DELETE FROM ITEMS");
    rows.edit();
    rows.set("NAME", Value("y"));
    rows.post();
    EXPECT_FALSE(rows.apply());
    EXPECT_EQ(rows_of(*db, "SELECT COUNT(*) FROM ITEMS"), (Rows{{"0"}}));
}

// A row appended and then located again in the same pass is edited in place, on its own or inside a transaction,
// however often; the stored row that looks like it is left alone.
class AppendedRowEdit : public DatabaseLayer, public ::testing::WithParamInterface<bool> {};

TEST_P(AppendedRowEdit, EditsTheAppendedRowAndNoOther) {
    const bool grouped = GetParam();
    db->execute("INSERT INTO ITEMS (ID, NAME, QTY) VALUES ('K', 'same', 2)");
    std::optional<transfer::Transaction> group;
    if (grouped) group.emplace(*db);
    EditableRows rows = db->open_rows("ITEMS", "ID = :ID", {{"ID", Value("K")}});
    ASSERT_TRUE(rows.append_row({{"ID", Value("K")}, {"NAME", Value("same")}, {"QTY", Value(2)}, {"NOTE", Value("new")}}));
    ASSERT_TRUE(rows.append_row({{"ID", Value("K")}, {"NAME", Value("same")}, {"QTY", Value(2)}, {"NOTE", Value("new 2")}}));
    for (const char* name : {"edited", "twice"}) {
        ASSERT_TRUE(rows.locate("NOTE", Value("new")));
        rows.edit();
        rows.set("NAME", Value(name));
        rows.post();
        EXPECT_TRUE(rows.apply());
    }
    if (group) group->commit();
    EXPECT_EQ(rows_of(*db, "SELECT NAME, NOTE FROM ITEMS ORDER BY NAME, NOTE"),
              (Rows{{"same", "<null>"}, {"same", "new 2"}, {"twice", "new"}}));
}

INSTANTIATE_TEST_SUITE_P(DatabaseLayer, AppendedRowEdit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InATransaction" : "OnItsOwn"; });

TEST_F(DatabaseLayer, RequeryDropsAPendingChange) {
    db->execute("INSERT INTO ITEMS (ID, NAME) VALUES ('A', 'x')");
    EditableRows rows = db->open_rows("ITEMS", "ID = :ID", {{"ID", Value("A")}});
    rows.edit();
    rows.set("NAME", Value("changed"));
    rows.post();
    EXPECT_NO_THROW(rows.requery());
    EXPECT_TRUE(rows.apply());  // nothing pending any more
    EXPECT_EQ(rows.text("NAME"), "x");
    EXPECT_EQ(rows_of(*db, "SELECT NAME FROM ITEMS"), (Rows{{"x"}}));
}

TEST_F(DatabaseLayer, ATransactionGroupsCommandsAndRollsBackWithoutCommit) {
    {
        transfer::Transaction group(*db);
        db->execute("INSERT INTO ITEMS (ID) VALUES ('gone')");
        EditableRows rows = db->open_rows("ITEMS");
        ASSERT_TRUE(rows.append_row({{"ID", Value("gone too")}}));
    }
    EXPECT_EQ(rows_of(*db, "SELECT COUNT(*) FROM ITEMS"), (Rows{{"0"}}));
    {
        transfer::Transaction group(*db);
        db->execute("INSERT INTO ITEMS (ID) VALUES ('kept')");
        group.commit();
    }
    EXPECT_EQ(rows_of(*db, "SELECT ID FROM ITEMS"), (Rows{{"kept"}}));
}

TEST_F(DatabaseLayer, StatementsAfterACommitInTheSameScopeCommitOnTheirOwn) {
    transfer::Transaction group(*db);
    db->execute("INSERT INTO ITEMS (ID) VALUES ('grouped')");
    group.commit();
    // Still inside the transaction's scope: these must neither fail on a finished handle nor be rolled back.
    db->execute("INSERT INTO ITEMS (ID) VALUES ('after')");
    EXPECT_TRUE(db->write("INSERT INTO ITEMS (ID) VALUES ('written')", {}));
    EXPECT_EQ(rows_of(*db, "SELECT ID FROM ITEMS ORDER BY ID"), (Rows{{"after"}, {"grouped"}, {"written"}}));
}

TEST_F(DatabaseLayer, ARefusedWriteIsAResultWithTheServersReason) {
    db->execute("CREATE UNIQUE INDEX ITEMS_ID ON ITEMS (ID)");
    db->execute("INSERT INTO ITEMS (ID) VALUES ('taken')");
    transfer::ApplyResult result = db->write("INSERT INTO ITEMS (ID) VALUES (:ID)", {{"ID", Value("taken")}});
    EXPECT_FALSE(result);
    EXPECT_NE(result.reason().find("ITEMS_ID"), std::string::npos) << result.reason();
    EditableRows rows = db->open_rows("ITEMS");
    transfer::ApplyResult appended = rows.append_row({{"ID", Value("taken")}});
    EXPECT_FALSE(appended);
    EXPECT_NE(appended.reason().find("ITEMS_ID"), std::string::npos) << appended.reason();
}

TEST_F(DatabaseLayer, SchemaChangesAreSeenByTheNextStatement) {
    EXPECT_EQ(db->query("SELECT * FROM ITEMS").columns().size(), 10u);
    db->execute("ALTER TABLE ITEMS ADD EXTRA VARCHAR(5)");
    EXPECT_EQ(db->query("SELECT * FROM ITEMS").columns().size(), 11u);
}

TEST_F(DatabaseLayer, ServerErrorsCarryTheServersMessage) {
    try {
        db->query("SELECT * FROM NO_SUCH_TABLE");
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("NO_SUCH_TABLE"), std::string::npos) << error.what();
        EXPECT_NE(error.isc_code(), 0);
        EXPECT_EQ(error.category(), DatabaseError::Category::Other);
        EXPECT_EQ(error.sqlstate(), "42S02");
        EXPECT_NE(error.status_text().find("NO_SUCH_TABLE"), std::string::npos) << error.status_text();
    }
}

TEST_F(DatabaseLayer, APingTellsALiveAttachmentFromAClosedOne) {
    EXPECT_TRUE(db->ping());
    auto other = database.connect();
    // Ending the attachment from another one is what a server shutdown looks like to the client.
    other->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    EXPECT_FALSE(db->ping());
}

}  // namespace

// A statement's first run goes to the server unprepared with its values, later runs prepared: the bytes stored,
// or the refusal, must not depend on which of the two carried them, whatever the column's character set.
TEST_F(DatabaseLayer, TextStoresTheSameBytesWhetherSentUnpreparedOrPrepared) {
    const std::vector<std::string> texts = {
        "plain", "\xB0\xD3\xAB\x7E\xA6\x57\xBA\xD9", "ends mid-character \xA4", "\xE5\x95\x86\xE5\x93\x81", "\x80\xFF"};
    for (const char* charset : {"NONE", "UTF8", "UNICODE_FSS", "ASCII", "OCTETS"}) {
        const std::string table = std::string("T_") + charset;
        db->execute("CREATE TABLE " + table + " (ID INTEGER, NAME VARCHAR(40) CHARACTER SET " + charset + ")");
        int id = 0;
        for (const std::string& text : texts) {
            // A text of its own per value, so that its first run is the unprepared one.
            const std::string insert =
                "INSERT INTO " + table + " (ID, NAME) VALUES (:ID, :NAME) -- " + std::to_string(id);
            std::string outcome[2];
            for (int run = 0; run < 2; ++run) {
                ++id;
                try {
                    db->execute(insert, {{"ID", Value(id)}, {"NAME", Value(text)}});
                    Rows stored = rows_of(*db, "SELECT NAME FROM " + table + " WHERE ID = " + std::to_string(id));
                    outcome[run] = "stored " + stored.at(0).at(0);
                } catch (const DatabaseError&) {
                    outcome[run] = "refused";
                }
            }
            EXPECT_EQ(outcome[0], outcome[1]) << charset << " / " << text;
        }
    }
}

// Counted statements without values go to a Firebird server as one block once the server is known; the count and
// the transaction they belong to must be those of the plain statement.
TEST_F(DatabaseLayer, CountedStatementsCountTheSameWhetherTheServerIsKnownOrNot) {
    for (bool server_known : {false, true}) {
        std::unique_ptr<Connection> connection = database.connect();
        if (server_known) {
            ASSERT_TRUE(connection->catalog().server().firebird);
        }
        connection->execute("DELETE FROM ITEMS");
        for (const char* id : {"A", "B", "C"})
            connection->execute("INSERT INTO ITEMS (ID, QTY) VALUES (:ID, 1)", {{"ID", Value(id)}});
        EXPECT_EQ(connection->execute_counted("UPDATE ITEMS SET QTY = 2 WHERE ID <> 'C';"), 2) << server_known;
        EXPECT_EQ(connection->execute_counted("INSERT INTO ITEMS (ID, QTY) SELECT ID || 'X', QTY FROM ITEMS"), 3);
        {
            transfer::Transaction undone(*connection);
            EXPECT_EQ(connection->execute_counted("DELETE FROM ITEMS"), 6);
        }
        EXPECT_EQ(connection->execute_counted("DELETE FROM ITEMS WHERE QTY = 2"), 4);
        EXPECT_EQ(connection->execute_counted("DELETE FROM ITEMS WHERE QTY = 7 -- none"), 0);
        EXPECT_EQ(rows_of(*connection, "SELECT ID FROM ITEMS ORDER BY ID"), (Rows{{"C"}, {"CX"}}));
    }
}

namespace {

// A kept attachment's layout facts between its turns: kept while the catalog rows are what they were read from,
// read again as soon as another program changed a column, an index or a default.
TEST_F(DatabaseLayer, AKeptAttachmentsLayoutFactsFollowAChangeMadeBetweenTurns) {
    transfer::CatalogCache& catalog = db->catalog();
    catalog.expect({"ITEMS", "ABSENT"});
    ASSERT_TRUE(catalog.has_table("ITEMS"));
    EXPECT_FALSE(catalog.has_table("ABSENT"));
    EXPECT_FALSE(catalog.has_column("ITEMS", "EXTRA"));
    db->rest();
    EXPECT_TRUE(catalog.has_column("ITEMS", "NAME"));  // nothing changed: the facts as they were
    EXPECT_EQ(catalog.columns_with_defaults("ITEMS"), std::set<std::string>{"FLAG"});
    db->rest();

    std::unique_ptr<Connection> other = database.connect();
    const struct {
        const char* change;
        std::function<bool(transfer::CatalogCache&)> seen;
    } changes[] = {
        {"ALTER TABLE ITEMS ADD EXTRA INTEGER", [](auto& c) { return c.has_column("ITEMS", "EXTRA"); }},
        {"CREATE INDEX ITEMS_EXTRA ON ITEMS (EXTRA)", [](auto& c) { return c.has_index_leading_with("ITEMS", "EXTRA"); }},
        {"ALTER TABLE ITEMS ALTER EXTRA SET DEFAULT 3",
         [](auto& c) { return c.columns_with_defaults("ITEMS").count("EXTRA") > 0; }},
        {"CREATE TABLE ABSENT (ID INTEGER)", [](auto& c) { return c.has_table("ABSENT"); }},
        {"ALTER TABLE ITEMS DROP NOTE", [](auto& c) { return !c.has_column("ITEMS", "NOTE"); }},
    };
    for (const auto& change : changes) {
        other->execute(change.change);
        EXPECT_TRUE(change.seen(catalog)) << change.change;
        db->rest();
    }
}

}  // namespace
