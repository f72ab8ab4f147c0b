// Invoice tracks: periods upserted by their joined text, only the machine's own electronic tracks.
#include <string>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/setup/setup.h"

namespace {

using transfer::TransferMode;
using transfer::setup::send_invoice_tracks;
using zendrel_test::Rows;

// Written once for each run, before anything is written to the terminal.
constexpr const char* kLogLine = "127.0.0.1/3051 發票字軌傳送中...!";
// The head office and the terminal use the same EINVOICE_WORD column names, so one list serves for
// inserts and for reads on both sides.
constexpr const char* kElectronicColumns = "MCH_NO, EYY, EMM, EWORD, BG_NUM, ED_NUM, CHG_DATE, CHG_USER";

// No access code is involved here; the context's machine number kMachine ("M01") decides which
// electronic tracks are sent.
class InvoiceTracks : public zendrel_test::CategoryTest {
  protected:
    void add_track(const std::vector<std::string>& values) {
        insert(*head_office, "INV_WORD", "YY, MM, INV_WORD", values);
    }
    void add_terminal_track(const std::vector<std::string>& values) {
        insert(*terminal, "LOC_WORD", "YY, MM, INV_WORD", values);
    }
    void add_electronic(const std::vector<std::string>& values) {
        insert(*head_office, "EINVOICE_WORD", kElectronicColumns, values);
    }
    void add_terminal_electronic(const std::vector<std::string>& values) {
        insert(*terminal, "EINVOICE_WORD", kElectronicColumns, values);
    }
    // The rows sort by YY and then MM, so the NULL rows sort as "<null>" text after the digits.
    Rows terminal_tracks() { return sorted(*terminal, "SELECT YY, MM, INV_WORD FROM LOC_WORD"); }
    Rows terminal_electronic() {
        return sorted(*terminal, std::string("SELECT ") + kElectronicColumns + " FROM EINVOICE_WORD");
    }
};

// Terminal periods are found by YY and MM joined as text. A row with a NULL part is never found,
// so it stays and is not duplicated. A NULL INV_WORD arrives as empty text.
TEST_F(InvoiceTracks, PeriodsAreUpdatedInPlaceAddedWhenNewAndNeverRemoved) {
    add_track({"115", "01", "AB"});
    add_track({"115", "03", "CD"});
    add_track({"115", "05", "<null>"});
    add_terminal_track({"115", "01", "ZZ"});     // updated in place
    add_terminal_track({"114", "11", "XX"});     // gone at the head office: stays
    add_terminal_track({"<null>", "03", "N1"});  // a NULL part: never found
    // A NULL month is never found either.
    add_terminal_track({"115", "<null>", "N2"});

    // On the second run every period is found again and updated, so no row is added twice.
    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        run_category(send_invoice_tracks, mode);
        EXPECT_EQ(terminal_tracks(), (Rows{{"114", "11", "XX"},
                                           {"115", "01", "AB"},
                                           {"115", "03", "CD"},
                                           {"115", "05", ""},
                                           {"115", "<null>", "N2"},
                                           {"<null>", "03", "N1"}}));
    }
    EXPECT_EQ(output.lines, (std::vector<std::string>{kLogLine, kLogLine}));
    EXPECT_TRUE(output.details.empty());
}

// "1"+"12" and "11"+"2" both join to "112", so the second row read updates the row the first one
// inserted, YY and MM included, and only one row is left.
TEST_F(InvoiceTracks, TwoPeriodsThatJoinToOneTextShareARowAndTheLastReadRemains) {
    add_track({"1", "12", "A1"});
    add_track({"11", "2", "B2"});  // read after "1","12" in YY,MM order
    run_category(send_invoice_tracks, TransferMode::Full);
    EXPECT_EQ(terminal_tracks(), (Rows{{"11", "2", "B2"}}));
}

// Only rows whose MCH_NO equals "M01" exactly are sent (two rows, hence a gauge of 2). Terminal
// rows are found by EYY and EMM alone, so the M09 row for 115/03 is overwritten and takes MCH_NO
// M01.
TEST_F(InvoiceTracks, OnlyTheMachinesElectronicTracksAreSentAndAPeriodIsTakenOverWhateverMachineItNamed) {
    add_electronic({"M01", "115", "01", "AB", "00000001", "00000050", "2026/01/01", "boss"});
    add_electronic({"M01", "115", "03", "CD", "00000051", "00000100", "<null>", "<null>"});
    add_electronic({"M02", "115", "01", "EF", "00000101", "00000150", "2026/01/01", "boss"});
    add_electronic({"M02", "115", "07", "GH", "00000151", "00000200", "2026/01/01", "boss"});
    add_electronic({"M011", "115", "09", "IJ", "1", "2", "", ""});  // a longer number is another machine
    // This row shares the period 115/03 with the head-office CD row, so that row replaces it.
    add_terminal_electronic({"M09", "115", "03", "OL", "1", "2", "2025/01/01", "old"});
    add_terminal_electronic({"M01", "114", "11", "KP", "1", "2", "2025/01/01", "old"});
    // A NULL EYY never matches, so this row stays as it is.
    add_terminal_electronic({"M01", "<null>", "01", "NL", "1", "2", "2025/01/01", "old"});

    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        run_category(send_invoice_tracks, mode);
        EXPECT_EQ(terminal_electronic(), (Rows{{"M01", "114", "11", "KP", "1", "2", "2025/01/01", "old"},
                                               {"M01", "115", "01", "AB", "00000001", "00000050", "2026/01/01", "boss"},
                                               {"M01", "115", "03", "CD", "00000051", "00000100", "", ""},
                                               {"M01", "<null>", "01", "NL", "1", "2", "2025/01/01", "old"}}));
        // M02, M011 and the terminal's own rows do not count; the maximum is the number of this
        // machine's head-office rows.
        EXPECT_EQ(output.progress_maximum, 2);
    }
}

// The period is sent while the maximum stays 0, so the gauge counts only the machine's electronic
// tracks.
TEST_F(InvoiceTracks, AMachineWithoutElectronicTracksStillGetsThePeriodsAndAGaugeOfZero) {
    add_track({"115", "01", "AB"});
    add_electronic({"M02", "115", "01", "EF", "1", "2", "", ""});
    run_category(send_invoice_tracks, TransferMode::Changes);
    EXPECT_EQ(terminal_tracks(), (Rows{{"115", "01", "AB"}}));
    EXPECT_TRUE(terminal_electronic().empty());
    EXPECT_EQ(output.progress_maximum, 0);
}

// The filter compares for equality even with an empty number: it selects only rows filed under ""
// and not M01.
TEST_F(InvoiceTracks, AnEmptyMachineNumberTakesTheTracksFiledUnderTheEmptyNumber) {
    context.machine_number = "";
    add_electronic({"", "115", "01", "EF", "1", "2", "", ""});
    add_electronic({"M01", "115", "03", "GH", "1", "2", "", ""});
    run_category(send_invoice_tracks, TransferMode::Full);
    EXPECT_EQ(terminal_electronic(), (Rows{{"", "115", "01", "EF", "1", "2", "", ""}}));
}

// Without LOC_WORD the write fails with a DatabaseError after the log line, so the line appears
// once.
TEST_F(InvoiceTracks, AMissingTrackTableOnTheTerminalEndsTheCategory) {
    terminal->execute("DROP TABLE LOC_WORD");
    add_track({"115", "01", "AB"});
    EXPECT_THROW(run_category(send_invoice_tracks, TransferMode::Full), transfer::DatabaseError);
    EXPECT_EQ(output.lines, (std::vector<std::string>{kLogLine}));
}

}  // namespace
