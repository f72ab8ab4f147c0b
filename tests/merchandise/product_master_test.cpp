// Product master: top-category filter, queued deletions, full and changes-only transfer, the per-product guard.
#include <algorithm>

#include "tests/merchandise/merchandise_fixture.h"
#include "transfer/catalog.h"
#include "transfer/merchandise/merchandise.h"

namespace merchandise_test {
namespace {

using transfer::KeyMode;
using transfer::TransferMode;

// P1 and P5 sit under T1 through C1 and G1, and P2 sits under T2. P3's group points to the missing
// T9, and P4's class points to the missing G9.
class ProductMaster : public MerchandiseTest {
protected:
    void SetUp() override {
        MerchandiseTest::SetUp();
        head_office->execute("INSERT INTO PROD_TOPITEM (TOP_ITEMID, TOP_ITEMNAME) VALUES ('T1', 'Food')");
        head_office->execute("INSERT INTO PROD_TOPITEM (TOP_ITEMID, TOP_ITEMNAME) VALUES ('T2', 'Toys')");
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G1', 'Fruit', 'T1')");
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G2', 'Dolls', 'T2')");
        head_office->execute("INSERT INTO PROD_HIITEM VALUES ('G3', 'Lost', 'T9')");  // top category gone
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_GRPID) VALUES ('C1', 'G1')");
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_GRPID) VALUES ('C2', 'G2')");
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_GRPID) VALUES ('C3', 'G3')");
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_GRPID) VALUES ('C4', 'G9')");  // group gone
        add_product("P1", "B1", "C1");
        add_product("P2", "B2", "C2");
        add_product("P3", "B3", "C3");
        add_product("P4", "B4", "C4");
        add_product("P5", "B5", "C1");
    }

    // Adds this store and machine's MCH_ITEM row. "<null>" gives a null TOP_ITEMID.
    void set_top_category(const std::string& top) {
        head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_NO, TOP_ITEMID) VALUES (:STORE, :MCH, :TOP)",
                             {{"STORE", kStore}, {"MCH", kMachine}, {"TOP", price(top)}});
    }

    // Mode and key are set on the output before the call. The key defaults to Both.
    void send(TransferMode mode, KeyMode key = KeyMode::Both) {
        output.mode = mode;
        output.key = key;
        transfer::merchandise::send_product_master(context);
    }

    Rows queue_entries() { return sorted(*head_office, "SELECT MCH_NO, PROD_ID, STATE FROM PRODUCT_TEMP"); }

    // Keeps only the log lines carrying "Data Error", the form a failed product takes.
    std::vector<std::string> data_errors() {
        std::vector<std::string> lines;
        for (const auto& line : output.lines)
            if (line.find("Data Error") != std::string::npos) lines.push_back(line);
        return lines;
    }
};

// The cases that write products run on both write paths: batched (a Firebird terminal) and classic.
class ProductMasterOnEveryPath : public ProductMaster, public ::testing::WithParamInterface<bool> {
protected:
    // A false parameter gives the batched path and true the classic path, matching the suite names
    // below.
    void SetUp() override {
        ProductMaster::SetUp();
        settings.classic_terminal_writes = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(WritePaths, ProductMasterOnEveryPath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Classic" : "Batched";
                         });

// Two full sends prove the indexes are created without failing when they already exist. The gauge
// maximum of 5 is one step per product.
TEST_F(ProductMaster, CreatesTheLookupIndexesOnceAndLogsItsLine) {
    send(TransferMode::Full);
    send(TransferMode::Full);
    for (const char* index : {"LOC_PDC1", "LOC_PDC2", "LOC_PDC3", "LOC_PDC_PDC_NO"})
        EXPECT_TRUE(transfer::index_exists(*terminal, index)) << index;
    EXPECT_EQ(output.lines.front(), std::string(kAddress) + " 商品資料傳送中...!");
    EXPECT_EQ(output.progress_maximum, 5);
}

// A unique index of the terminal's own, with PDC_NO first, replaces LOC_PDC_PDC_NO. All five
// products still arrive.
TEST_F(ProductMaster, AddsNoProductNumberIndexWhenTheTerminalAlreadyKeysPdcNo) {
    terminal->execute("CREATE UNIQUE INDEX OWN_PDC_NO ON LOC_PDC(PDC_NO, PROD_ID)");
    send(TransferMode::Full);
    EXPECT_FALSE(transfer::index_exists(*terminal, "LOC_PDC_PDC_NO"));
    EXPECT_EQ(terminal_products().size(), 5u);
}

// Pairs a top-category value with the products a full transfer should leave at the terminal.
struct TopCase {
    const char* top;  // "-" for no MCH_ITEM row
    std::vector<std::string> full;
};

class TopCategory : public ProductMaster, public ::testing::WithParamInterface<TopCase> {};

TEST_P(TopCategory, SendsOnlyTheProductsUnderTheTerminalsTopCategory) {
    // For "-" no MCH_ITEM row is added, to test the missing-row case.
    if (std::string(GetParam().top) != "-") set_top_category(GetParam().top);
    send(TransferMode::Full);
    EXPECT_EQ(terminal_products(), GetParam().full);

    // A changes-only transfer skips queued products outside the top category, and consumes their entries.
    terminal->execute("DELETE FROM LOC_PDC");
    // Every product is queued as changed. The expected result stays the same, so the filter
    // applies in both modes.
    for (const char* id : {"P1", "P2", "P3", "P4", "P5"}) queue(kMachine, id, "CHANGE");
    send(TransferMode::Changes);
    EXPECT_EQ(terminal_products(), GetParam().full);
    EXPECT_TRUE(queue_entries().empty());
    EXPECT_TRUE(data_errors().empty());
}

// No row, a null or an empty top category means every product is sent. T9 gives none, not even P3,
// although G3 names T9.
INSTANTIATE_TEST_SUITE_P(
    MachineRows, TopCategory,
    ::testing::Values(TopCase{"-", {"P1", "P2", "P3", "P4", "P5"}}, TopCase{"<null>", {"P1", "P2", "P3", "P4", "P5"}},
                      TopCase{"", {"P1", "P2", "P3", "P4", "P5"}}, TopCase{"T1", {"P1", "P5"}},
                      TopCase{"T2", {"P2"}}, TopCase{"T9", {}}),
    [](const ::testing::TestParamInfo<TopCase>& info) { return "Case" + std::to_string(info.index); });

struct ModeCase {
    KeyMode key;
    TransferMode mode;
};

class QueuedDeletion : public ProductMaster, public ::testing::WithParamInterface<ModeCase> {};

// Deletion matches PROD_ID only. Only this machine's DELETE entries are consumed, and in a full
// transfer too.
TEST_P(QueuedDeletion, RemovesByProductNumberInEveryModeAndConsumesOnlyItsOwnEntries) {
    add_terminal_product("X1", "D'1;--", "DB1");  // matched by PROD_ID only
    add_terminal_product("D2", "Y2", "DB2");      // PDC_NO alone does not count
    queue(kMachine, "D'1;--", "DELETE");
    queue(kMachine, "D2", "DELETE");
    queue("M02", "D'1;--", "DELETE");
    queue(kMachine, "P9", "<null>");  // neither a deletion nor a change

    send(GetParam().mode, GetParam().key);

    // The filter on PDC_NAME 'old' keeps only the two pre-existing rows. The transfer's own
    // products carry "name …" and are excluded.
    EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC WHERE PDC_NAME = 'old'"), (Rows{{"D2"}}));
    // The null-state entry and the other machine's entry stay.
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "P9", "<null>"}, {"M02", "D'1;--", "DELETE"}}));
}

INSTANTIATE_TEST_SUITE_P(KeyAndTransferModes, QueuedDeletion,
                         ::testing::Values(ModeCase{KeyMode::ProductNumber, TransferMode::Full},
                                           ModeCase{KeyMode::ProductNumber, TransferMode::Changes},
                                           ModeCase{KeyMode::Barcode, TransferMode::Full},
                                           ModeCase{KeyMode::Barcode, TransferMode::Changes},
                                           ModeCase{KeyMode::Both, TransferMode::Full},
                                           ModeCase{KeyMode::Both, TransferMode::Changes}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             // The key part of the name is the enum's integer value.
                             return "Key" + std::to_string(static_cast<int>(info.param.key)) +
                                    (info.param.mode == TransferMode::Full ? "Full" : "Changes");
                         });

// No top category is set, so Q'1 under T2 is sent. GONE has no product and is skipped but
// consumed, an empty state counts as a change for P4, and the null-state P1 entry is neither sent
// nor removed.
TEST_P(ProductMasterOnEveryPath, ChangesOnlySendsTheQueuedProductsAndSkipsWhatNoLongerReads) {
    add_product("Q'1 --;", "QB", "C2");
    queue(kMachine, "P2", "CHANGE");
    queue(kMachine, "Q'1 --;", "CHANGE");
    queue(kMachine, "GONE", "CHANGE");
    queue(kMachine, "P4", "");
    queue(kMachine, "P1", "<null>");  // never sent, never removed
    queue("M02", "P3", "CHANGE");
    send(TransferMode::Changes);
    EXPECT_EQ(terminal_products(), (std::vector<std::string>{"P2", "P4", "Q'1 --;"}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "P1", "<null>"}, {"M02", "P3", "CHANGE"}}));
    EXPECT_TRUE(data_errors().empty());
    // The gauge reaches 4 against five M01 entries, one of which is the untouched null-state
    // entry.
    EXPECT_EQ(output.progress_maximum, 4);
    EXPECT_EQ(output.progress_value, 4);
}

TEST_F(ProductMaster, AQueueLongerThanOneRemovalBatchIsConsumedWhole) {
    // There are 120 alternating entries for P1 and P2, a DELETE whenever i is a multiple of 3: 40
    // deletions and 80 changes. All of them must go, and the other machine's entry must stay.
    for (int i = 0; i < 120; ++i) queue(kMachine, i % 2 ? "P1" : "P2", i % 3 ? "CHANGE" : "DELETE");
    queue("M02", "P1", "CHANGE");
    send(TransferMode::Changes);
    EXPECT_EQ(queue_entries(), (Rows{{"M02", "P1", "CHANGE"}}));
}

// An empty queue writes no product, and the gauge maximum stays at -1.
TEST_F(ProductMaster, AnEmptyQueueWritesNothingAndLeavesTheGaugeAlone) {
    send(TransferMode::Changes);
    EXPECT_TRUE(terminal_products().empty());
    EXPECT_EQ(output.progress_maximum, -1);
}

// The terminal's OLD product stays. P5's DELETE entry is consumed while P5 is still sent, and P1's
// CHANGE entry waits for a changes-only run.
TEST_P(ProductMasterOnEveryPath, AFullTransferLeavesChangedEntriesQueuedAndKeepsProductsItDoesNotSend) {
    add_terminal_product("OLD", "OLD", "OLDBAR");
    queue(kMachine, "P1", "CHANGE");
    queue(kMachine, "P5", "DELETE");
    send(TransferMode::Full);
    EXPECT_EQ(terminal_products(), (std::vector<std::string>{"OLD", "P1", "P2", "P3", "P4", "P5"}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "P1", "CHANGE"}}));
}

// P2's price overflows the terminal column, and P4 is refused by a constraint. Both become
// data-error lines, while P1 and P3 still arrive.
TEST_P(ProductMasterOnEveryPath, AFailingProductIsLoggedAndTheNextOneIsSent) {
    // GEN_PRICE is an INTEGER column at the terminal: this price does not fit.
    head_office->execute("UPDATE PRODUCT SET SALE_PRICE = 9999999999 WHERE PROD_ID = 'P2'");
    // A refused row keeps the product's old row.
    terminal->execute("ALTER TABLE LOC_PDC ADD CONSTRAINT NO_REFUSED CHECK (PDC_NAME IS DISTINCT FROM 'refused')");
    head_office->execute("UPDATE PRODUCT SET PROD_NAME = 'refused' WHERE PROD_ID = 'P4'");
    // The old P4 row is written first, so the test can check that the refusal leaves it as it was.
    add_terminal_product("P4", "P4", "B4", "old P4");

    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        // The lines are cleared on each pass, so each mode's errors are counted alone.
        output.lines.clear();
        for (const char* id : {"P1", "P2", "P3", "P4"}) queue(kMachine, id, "CHANGE");
        send(mode);
        // A full transfer takes the products in the order the head office returns them, which is not fixed.
        std::vector<std::string> errors = data_errors();
        std::sort(errors.begin(), errors.end());
        EXPECT_EQ(errors, (std::vector<std::string>{"P2Data Error...!", "P4Data Error...!"}));
        // P2 had no earlier row, so its failure leaves it absent.
        EXPECT_EQ(sorted(*terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC WHERE PDC_NO IN ('P1', 'P2', 'P3', 'P4')"),
                  (Rows{{"P1", "name P1"}, {"P3", "name P3"}, {"P4", "old P4"}}));
        // Changes-only consumes the failed products' entries too; the full transfer leaves them all.
        EXPECT_EQ(queue_entries().size(), mode == TransferMode::Full ? 4u : 0u);
        // The queue is cleared so the changes-only pass starts from just its own four entries, not
        // the full pass's leftovers.
        head_office->execute("DELETE FROM PRODUCT_TEMP");
    }
}

// Queues more entries the moment the first product is handled, as a head-office application might.
class QueueingOutput : public zendrel_test::RecordingOutput {
public:
    explicit QueueingOutput(transfer::Connection& head_office) : head_office_(head_office) {}
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        // The flag makes the inserts happen on the first progress call only.
        if (queued_) return;
        queued_ = true;
        for (const char* id : {"P1", "P3"})
            head_office_.execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('M01', :ID, 'CHANGE')",
                                 {{"ID", id}});
        head_office_.execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('M01', 'P5', 'DELETE')");
    }

private:
    transfer::Connection& head_office_;
    bool queued_ = false;
};

// P1 and P2 are queued before the read. P3's change, P5's deletion and a second P1 change are
// queued while the first product is handled.
TEST_P(ProductMasterOnEveryPath, EntriesQueuedAfterTheReadSurviveTheCleanUp) {
    queue(kMachine, "P1", "CHANGE");
    queue(kMachine, "P2", "CHANGE");
    auto other_head_office = head_office_db.connect();
    QueueingOutput queueing(*other_head_office);
    queueing.mode = TransferMode::Changes;
    // A context of its own, so progress reports reach the queueing output instead of the
    // fixture's.
    transfer::RunContext queueing_context{0, kAddress, kMachine, kStore, true, *head_office, *terminal, queueing, settings};

    transfer::merchandise::send_product_master(queueing_context);

    // P3 was queued after the read, so it is not sent in this run.
    EXPECT_EQ(terminal_products(), (std::vector<std::string>{"P1", "P2"}));
    // The new change of P1 is a second entry for a product already sent: it must wait for the next run.
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "P1", "CHANGE"}, {"M01", "P3", "CHANGE"}, {"M01", "P5", "DELETE"}}));
}

// Cuts the transfer's terminal attachment the moment the first product is handled.
class DisconnectingOutput : public zendrel_test::RecordingOutput {
public:
    explicit DisconnectingOutput(transfer::Connection& terminal) : terminal_(terminal) {}
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        terminal_.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }

private:
    transfer::Connection& terminal_;
};

// Dropping the transfer's attachment must surface as a ConnectionLost DatabaseError. It must not
// produce data-error lines, and both queued entries must stay.
TEST_P(ProductMasterOnEveryPath, ALostTerminalIsNoDataErrorAndLeavesTheChangedEntriesQueued) {
    queue(kMachine, "P1", "CHANGE");
    queue(kMachine, "P2", "CHANGE");
    auto killer = terminal_db.connect();
    DisconnectingOutput disconnecting(*killer);
    disconnecting.mode = TransferMode::Changes;
    transfer::RunContext cut_context{0, kAddress, kMachine, kStore, true, *head_office, *terminal, disconnecting, settings};
    try {
        transfer::merchandise::send_product_master(cut_context);
        // Reached only if the send returns normally despite the lost connection.
        FAIL() << "the lost terminal went unnoticed";
    } catch (const transfer::DatabaseError& error) {
        EXPECT_EQ(error.category(), transfer::DatabaseError::Category::ConnectionLost) << error.what();
    }
    // A lost connection must not be logged as a product's data error.
    for (const auto& line : disconnecting.lines) EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "P1", "CHANGE"}, {"M01", "P2", "CHANGE"}}));
}

}  // namespace
}  // namespace merchandise_test
