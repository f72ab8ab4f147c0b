// Product master on both ways of writing products: the same cases, the same terminal content and log lines,
// whether the terminal gets batched EXECUTE BLOCKs (Firebird) or a delete, an insert and a commit per product.
#include <algorithm>

#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/database/server_probe.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/merchandise/product_row_writer.h"
#include "transfer/merchandise/store_prices.h"
#include "transfer/schema_upgrade.h"

namespace merchandise_test {
namespace {

using transfer::KeyMode;
using transfer::TransferMode;
using transfer::merchandise::ProductWritePath;

std::string numbered(const char* prefix, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04d", prefix, i);
    return text;
}

class ProductWritePaths : public MerchandiseTest, public ::testing::WithParamInterface<ProductWritePath> {
protected:
    void SetUp() override {
        MerchandiseTest::SetUp();
        settings.classic_terminal_writes = GetParam() == ProductWritePath::Classic;
    }

    /// `count` products N0000.. (barcodes B0000..), with a store price for every third one.
    void add_products(int count) {
        transfer::Transaction transaction(*head_office);
        for (int i = 0; i < count; ++i) {
            add_product(numbered("N", i), numbered("B", i), "C1", std::to_string(10 + i % 7));
            if (i % 3 == 0)
                head_office->execute("INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, PSALE_PRICE) VALUES (:ID, :STORE, 4.5)",
                                     {{"ID", numbered("N", i)}, {"STORE", kStore}});
        }
        transaction.commit();
    }

    void send(TransferMode mode, KeyMode key = KeyMode::Both) {
        output.mode = mode;
        output.key = key;
        context.tally = {};
        transfer::merchandise::send_product_master(context);
    }

    std::vector<std::string> data_errors() {
        std::vector<std::string> lines;
        for (const auto& line : output.lines)
            if (line.find("Data Error") != std::string::npos) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    Rows queue_entries() { return sorted(*head_office, "SELECT MCH_NO, PROD_ID, STATE FROM PRODUCT_TEMP"); }
};

TEST_P(ProductWritePaths, TheSettingAndTheProbeChooseThePath) {
    EXPECT_EQ(transfer::merchandise::product_write_path(context), GetParam());
    transfer::ServerIdentity server = transfer::probe_server(*terminal);
    EXPECT_TRUE(server.firebird);
    EXPECT_TRUE(server.takes_typed_blocks()) << server.version;
}

// More products than one batch holds, with refused and unconvertible ones among them: every other product is
// written, each failed one keeps its old row and gets its line and its reason, and the tally counts each once.
TEST_P(ProductWritePaths, FailedProductsAmongManyFailAloneInBothModes) {
    constexpr int kProducts = 150;
    add_products(kProducts);
    terminal->execute("ALTER TABLE LOC_PDC ADD CONSTRAINT NO_REFUSED CHECK (PDC_NAME IS DISTINCT FROM 'refused')");
    for (int i : {0, 63, 64, 100, 149}) {
        head_office->execute("UPDATE PRODUCT SET PROD_NAME = 'refused' WHERE PROD_ID = :ID",
                             {{"ID", numbered("N", i)}});
        add_terminal_product(numbered("N", i), numbered("N", i), numbered("B", i), "old");
    }
    // GEN_PRICE is an INTEGER column at the terminal: this price does not fit.
    head_office->execute("UPDATE PRODUCT SET SALE_PRICE = 9999999999 WHERE PROD_ID = 'N0070'");
    const std::vector<std::string> failed = {"N0000Data Error...!", "N0063Data Error...!", "N0064Data Error...!",
                                             "N0070Data Error...!", "N0100Data Error...!", "N0149Data Error...!"};

    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        output.lines.clear();
        output.details.clear();
        for (int i = 0; i < kProducts; ++i) queue(kMachine, numbered("N", i), "CHANGE");
        send(mode);
        EXPECT_EQ(data_errors(), failed);
        EXPECT_EQ(output.details.size(), failed.size());
        for (const std::string& detail : output.details)
            EXPECT_TRUE(detail.find("NO_REFUSED") != std::string::npos || detail.find("GEN_PRICE") != std::string::npos)
                << detail;
        EXPECT_EQ(context.tally.sent, kProducts - 6);
        EXPECT_EQ(context.tally.refused, 6);
        EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT COUNT(*) FROM LOC_PDC"), (Rows{{"149"}}));
        EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC WHERE PDC_NAME = 'old'"),
                  (Rows{{"N0000"}, {"N0063"}, {"N0064"}, {"N0100"}, {"N0149"}}));
        EXPECT_EQ(sorted(*terminal,
                         "SELECT PDC_NO, STD_PRICE, GEN_PRICE FROM LOC_PDC WHERE PDC_NO IN ('N0003', 'N0004')"),
                  (Rows{{"N0003", "4.5", "13"}, {"N0004", "14", "14"}}));
        EXPECT_EQ(queue_entries().size(), mode == TransferMode::Full ? static_cast<size_t>(kProducts) : 0u);
        head_office->execute("DELETE FROM PRODUCT_TEMP");
    }
}

// A key the terminal's column cannot take fails the product's removal, on the batched path before any product
// of its batch ran: the batch then goes again product by product, so that product alone fails.
TEST_P(ProductWritePaths, AKeyTooLongForTheTerminalFailsThatProductAlone) {
    terminal->execute("DROP TABLE LOC_PDC");
    terminal->execute(
        "CREATE TABLE LOC_PDC (PDC_NO VARCHAR(20) NOT NULL, PDC_NAME VARCHAR(40), PROD_ID VARCHAR(20), "
        "INV_NAME VARCHAR(20), BAR_CODE VARCHAR(8), PDC_UNIT VARCHAR(10), GEN_PRICE INTEGER, STD_PRICE DOUBLE "
        "PRECISION, STK_PRICE VARCHAR(12), PCH_PRICE VARCHAR(12), STOP_CODE VARCHAR(1), PDC_TYPE VARCHAR(10), "
        "P_PU VARCHAR(1))");
    transfer::upgrade_terminal_schema(*terminal);
    add_products(5);
    head_office->execute("UPDATE PRODUCT SET PROD_BARCODE = 'B123456789' WHERE PROD_ID = 'N0002'");
    send(TransferMode::Full, KeyMode::Barcode);
    EXPECT_EQ(data_errors(), (std::vector<std::string>{"N0002Data Error...!"}));
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC"), (Rows{{"N0000"}, {"N0001"}, {"N0003"}, {"N0004"}}));
    EXPECT_EQ(context.tally.sent, 4);
    EXPECT_EQ(context.tally.refused, 1);
}

// Wide product rows: a whole block of them is one large message, and still goes in one piece.
TEST_P(ProductWritePaths, WideProductRowsStillReachTheTerminal) {
    terminal->execute("DROP TABLE LOC_PDC");
    terminal->execute(
        "CREATE TABLE LOC_PDC (PDC_NO VARCHAR(20) NOT NULL, PDC_NAME VARCHAR(8000), PROD_ID VARCHAR(20), "
        "INV_NAME VARCHAR(20), BAR_CODE VARCHAR(20), PDC_UNIT VARCHAR(10), GEN_PRICE INTEGER, STD_PRICE DOUBLE "
        "PRECISION, STK_PRICE VARCHAR(12), PCH_PRICE VARCHAR(12), STOP_CODE VARCHAR(1), PDC_TYPE VARCHAR(10), "
        "P_PU VARCHAR(8000))");
    transfer::upgrade_terminal_schema(*terminal);
    add_products(100);
    send(TransferMode::Full);
    EXPECT_TRUE(data_errors().empty());
    EXPECT_EQ(context.tally.sent, 100);
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT COUNT(*) FROM LOC_PDC"), (Rows{{"100"}}));
    EXPECT_TRUE(output.details.empty()) << output.details.front();
}

// Two products of one batch with the same barcode: the later one wins, as when they are written one by one.
TEST_P(ProductWritePaths, ProductsOfOneBatchReplaceEachOtherInOrder) {
    add_products(3);
    head_office->execute("UPDATE PRODUCT SET PROD_BARCODE = 'SAME'");
    for (const char* id : {"N0002", "N0000", "N0001"}) queue(kMachine, id, "CHANGE");
    send(TransferMode::Changes, KeyMode::Barcode);
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, BAR_CODE FROM LOC_PDC"), (Rows{{"N0001", "SAME"}}));
    EXPECT_TRUE(data_errors().empty());
}

// Long enough to renew the classic path's transaction and the conversion rows a few times.
TEST_P(ProductWritePaths, AFullTransferOfThousandsWritesEveryProductWithItsPrices) {
    constexpr int kProducts = 2300;
    add_products(kProducts);
    send(TransferMode::Full, KeyMode::ProductNumber);
    EXPECT_TRUE(data_errors().empty());
    EXPECT_EQ(context.tally.sent, kProducts);
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT COUNT(*), COUNT(DISTINCT PDC_NO), SUM(STD_PRICE) FROM LOC_PDC"),
              (Rows{{"2300", "2300", "23375.5"}}));
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, BAR_CODE, STD_PRICE FROM LOC_PDC WHERE PDC_NO IN ('N2298', 'N2299')"),
              (Rows{{"N2298", "B2298", "4.5"}, {"N2299", "B2299", "13"}}));
}

// The batched path sends its products in a handful of transactions; the classic one commits every product.
TEST_P(ProductWritePaths, TheBatchedPathCommitsPerBatchAndTheClassicOnePerProduct) {
    constexpr int kProducts = 200;
    add_products(kProducts);
    auto next_transaction = [&] {
        // A fresh attachment: the monitoring tables are a snapshot that lasts as long as the reading transaction.
        auto reader = terminal_db.connect();
        return std::stol(zendrel_test::rows_of(*reader, "SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")[0][0]);
    };
    long before = next_transaction();
    send(TransferMode::Full);
    long transactions = next_transaction() - before;
    if (GetParam() == ProductWritePath::Batched)
        EXPECT_LT(transactions, 20) << "the products did not go in batches";
    else
        EXPECT_GE(transactions, kProducts);
    EXPECT_EQ(context.tally.sent, kProducts);
    EXPECT_TRUE(output.details.empty()) << output.details.front();
}

// Cuts the transfer's terminal attachment the moment the given product is handled.
class DisconnectingOutput : public zendrel_test::RecordingOutput {
public:
    DisconnectingOutput(transfer::Connection& terminal, int at) : terminal_(terminal), at_(at) {}
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        if (value == at_)
            terminal_.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }

private:
    transfer::Connection& terminal_;
    int at_;
};

// Products already written may stay, the rest is not written and no product counts as failed; every changed
// entry stays queued for the next run, since the products were not all written.
TEST_P(ProductWritePaths, ALostTerminalMidTransferLeavesEveryChangedEntryQueued) {
    add_products(100);
    for (int i = 0; i < 100; ++i) queue(kMachine, numbered("N", i), "CHANGE");
    auto killer = terminal_db.connect();
    DisconnectingOutput disconnecting(*killer, 70);
    disconnecting.mode = TransferMode::Changes;
    transfer::RunContext cut_context{0,           kAddress,  kMachine,      kStore,  true,
                                     *head_office, *terminal, disconnecting, settings};
    try {
        transfer::merchandise::send_product_master(cut_context);
        FAIL() << "the lost terminal went unnoticed";
    } catch (const transfer::DatabaseError& error) {
        EXPECT_EQ(error.category(), transfer::DatabaseError::Category::ConnectionLost) << error.what();
    }
    for (const auto& line : disconnecting.lines) EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
    EXPECT_EQ(cut_context.tally.refused, 0);
    EXPECT_EQ(queue_entries().size(), 100u);
    // Whatever reached the terminal is whole: each product has exactly its one new row.
    auto check = terminal_db.connect();
    EXPECT_EQ(zendrel_test::rows_of(*check, "SELECT COUNT(*) - COUNT(DISTINCT PDC_NO) FROM LOC_PDC"), (Rows{{"0"}}));
}

INSTANTIATE_TEST_SUITE_P(Paths, ProductWritePaths,
                         ::testing::Values(ProductWritePath::Classic, ProductWritePath::Batched),
                         [](const ::testing::TestParamInfo<ProductWritePath>& info) {
                             return info.param == ProductWritePath::Classic ? "Classic" : "Batched";
                         });

// The store's prices read once give what the one-product lookup gave, product by product.
TEST_F(MerchandiseTest, StorePricesReadOnceGiveTheLookupsValues) {
    const char* rows[][3] = {
        {"P1", "S01", "12.5"}, {"P2 ", "S01", "3"},    {"P3", "S01", "<null>"}, {"P4", "S01", "0"},
        {"P5", "S02", "9"},    {"P6", "S01 ", "4.25"}, {"P7", "S02", "1"},      {"P7", "S01", "-2.75"},
    };
    for (const auto& row : rows)
        insert(*head_office, "STORE_QTY", "PROD_ID, STOCK_ID, PSALE_PRICE", {row[0], row[1], row[2]});
    transfer::merchandise::StorePrices prices(*head_office, kStore);
    for (const char* product : {"P1", "P2", "P2 ", "P3", "P4", "P5", "P6", "P7", "P8", "", "p1"}) {
        transfer::ResultSet lookup =
            head_office->query("SELECT PSALE_PRICE FROM STORE_QTY WHERE PROD_ID = :PROD_ID AND stock_id = :STOCK_ID",
                               {{"PROD_ID", product}, {"STOCK_ID", kStore}});
        double expected = lookup.eof() ? 0 : transfer::merchandise::number_of(lookup.value(0));
        EXPECT_EQ(prices.of(product), expected) << "'" << product << "'";
    }
    EXPECT_EQ(prices.of("P1"), 12.5);
    EXPECT_EQ(prices.of("P7"), -2.75);
}

}  // namespace
}  // namespace merchandise_test
