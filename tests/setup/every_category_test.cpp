// Every data category in order, through the real step table, against one terminal: a full transfer, then a
// changes-only transfer of a changed head office. After each, every table a category writes holds what the
// head office holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_head_office.h"
#include "tests/support/test_databases.h"
#include "transfer/category_table.h"
#include "transfer/run/run.h"

namespace {

using transfer::Params;
using transfer::TransferMode;
using transfer::Value;
using zendrel_test::RecordingOutput;
using zendrel_test::sorted_rows;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

using zendrel_test::kMachine;
using HeadOffice = zendrel_test::SampleHeadOffice;

// What one category writes, as the same rows read on both sides.
struct TableComparison {
    int category;  ///< transfer::kAlwaysRuns for the step that runs for every terminal
    const char* head_office;
    const char* terminal;
};

// Head-office rows a category sends (current bills, enabled members, stopped cards, this machine's tracks…) next
// to the terminal columns they land in.
const std::vector<TableComparison> kComparisons = {
    {0, "SELECT PD_ITEMID, PD_ITEMNAME FROM PROD_ITEM", "SELECT TYPE_NO, TYPE_NAME FROM LOC_TYPE"},
    {0, "SELECT PROD_ID, PROD_NAME, PROD_BARCODE FROM PRODUCT", "SELECT PDC_NO, PDC_NAME, BAR_CODE FROM LOC_PDC"},
    {1, "SELECT EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE FROM EMPLOYEE",
     "SELECT LAB_NO, CNAME, PASSW, CHK_CODE FROM LOC_PERS"},
    {2, "SELECT WRK_NO, WRK_NAME, WRK_ALOW, START_TIME, END_TIME, WORK_TIME FROM WRK_ITEM",
     "SELECT WRK_NO, WRK_NAME, WRK_ALOW, \"START\", OVE_, WORK_TIME FROM LOC_WRK"},
    {3, "SELECT ID_NO, STR_NAME, STR_VALUE FROM STR_PUBL", "SELECT ID_NO, PUBL_NAME, PUBL_VALUE FROM LOC_PUBL"},
    {4, "SELECT YY, MM, INV_WORD FROM INV_WORD", "SELECT YY, MM, INV_WORD FROM LOC_WORD"},
    {4, "SELECT MCH_NO, EYY, EMM, EWORD, BG_NUM, ED_NUM, CHG_DATE, CHG_USER FROM EINVOICE_WORD WHERE MCH_NO = '0001'",
     "SELECT MCH_NO, EYY, EMM, EWORD, BG_NUM, ED_NUM, CHG_DATE, CHG_USER FROM EINVOICE_WORD"},
    {5, "SELECT PROD_ID, SAL_BARCODE, SAL_NAME, PACK_QTY, SAL_PRICE FROM PROD_SALE",
     "SELECT PROD_ID, SAL_BARCODE, SAL_NAME, PACK_QTY, SAL_PRICE FROM PROD_SALE"},
    {6,
     "SELECT M.MASTERBILLID, S.TEMPPRODID, S.PROD_ID, S.PROD_NAME, M.REASON, M.INI_DATE, M.END_DATE "
     "FROM PSALE_MASTER M JOIN PSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID",
     "SELECT MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME, REASON, INI_DATE, END_DATE FROM PROMOTION"},
    {7,
     "SELECT MEMBER_ID, MEMBER_NAME, CARD_ID, MEMBER_CLASSID, MOBILE_PHONE FROM MEMBER "
     "WHERE DISABLE_FLAG = 'False'",
     "SELECT MEMBER_ID, MEMBER_NAME, CARD_ID, MEMBER_CLASSID, MOBILE_PHONE FROM MEMBER"},
    {7, "SELECT MEMBER_ID, SUBCARD_ID, SUBCARD_MAN, REMARK FROM VIPCARD_SUB",
     "SELECT MEMBER_ID, SUBCARD_ID, SUBCARD_MAN, REMARK FROM VIPCARD_SUB"},
    {transfer::kAlwaysRuns, "SELECT MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK FROM MEMLEVEL_PDCLASS_DIS",
     "SELECT MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK FROM MEMLEVEL_PDCLASS_DIS"},
    {8,
     "SELECT M.MASTERBILLID, S.TEMPPRODID, S.PROD_ID, S.PROD_NAME, M.REMARK, M.PTSALE_QTY "
     "FROM PTSALE_MASTER M JOIN PTSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID",
     "SELECT MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME, REMARK, PTSALE_QTY FROM PTSALE"},
    {9, "SELECT MCH_NO, MCH_IP, MCH_NAME FROM MCH_ITEM", "SELECT MCH_NO, MCH_IP, MCH_NAME FROM MCH_ITEM"},
    {10, "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO FROM LOC_KEY_MAP",
     "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO FROM LOC_KEY_MAP"},
    {10, "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO FROM LOC_KEY_MAP_SUB",
     "SELECT ID_NO, PDC_NO, PDC_NAME, MEMO FROM LOC_KEY_MAP_SUB"},
    {11, "SELECT CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT FROM MEMDIS_LEVEL",
     "SELECT CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT FROM MEMDIS_LEVEL"},
    {12, "SELECT INI_DATE, SAL_AMT, CHG_POINT, CHG_DATE, CHG_USER FROM POINT_SET",
     "SELECT INI_DATE, SAL_AMT, CHG_POINT, CHG_DATE, CHG_USER FROM POINT_SET"},
    {12,
     "SELECT M.MASTERBILLID, S.TEMPPRODID, S.PROD_ID, S.PROD_NAME, M.REASON "
     "FROM GSALE_MASTER M JOIN GSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID",
     "SELECT MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME, REASON FROM GPROMOTION"},
    {13,
     "SELECT M.MASTERBILLID, S.TEMPPRODID, S.PROD_ID, S.PROD_BARCODE, M.REMARK "
     "FROM PGPROMOTION_MASTER M JOIN PGPROMOTION_SUB S ON S.MASTERBILLID = M.MASTERBILLID",
     "SELECT MASTERBILLID, TEMPPRODID, PROD_ID, PROD_BARCODE, REMARK FROM PGPROMOTION"},
    {14, "SELECT MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN FROM SMARTCARD_DATA WHERE STOP_YN = 'Y'",
     "SELECT MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN FROM SMARTCARD_DATA"},
};

// The head-office change queues of this machine, which a changes-only transfer consumes.
constexpr const char* kQueues[] = {"PRODUCT_TEMP", "MEMBER_TEMP", "PSALE_TEMP", "PTSALE_TEMP", "GSALE_TEMP"};

class EveryCategory : public ::testing::Test {
  protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    HeadOffice data{*head_office};
    transfer::RunSettings settings = zendrel_test::test_run_settings();

    // One run of every category to the one terminal, through the real step table, as the window would start it.
    RecordingOutput run(TransferMode mode) {
        RecordingOutput output;
        output.terminals = {
            {zendrel_test::server_address(1), kMachine, "S01,[" + zendrel_test::server_address(1) + "]"}};
        output.checked_terminals = {0};
        for (int k = 0; k < transfer::category_count(); ++k) output.checked_categories.insert(k);
        output.mode = mode;
        output.path = terminal_db.path();
        output.code = settings.access_code;
        transfer::Transfer transfer(*head_office, settings, output, transfer::transfer_steps());
        transfer.run();
        EXPECT_EQ(transfer.failed_terminals(), 0) << testing::PrintToString(output.details);
        return output;
    }

    void expect_terminal_equals_head_office(const RecordingOutput& output) {
        // Every category returned normally, in category order, and no row failed.
        std::vector<int> done;
        for (const auto& [category, tally] : output.tallies) {
            done.push_back(category);
            EXPECT_EQ(tally.refused, 0) << "category " << category;
        }
        std::vector<int> every(transfer::category_count());
        for (int k = 0; k < transfer::category_count(); ++k) every[static_cast<size_t>(k)] = k;
        EXPECT_EQ(done, every) << testing::PrintToString(output.lines) << testing::PrintToString(output.details);
        for (const std::string& line : output.lines) {
            EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
            EXPECT_EQ(line.find("Connect Error"), std::string::npos) << line;
        }

        auto terminal = terminal_db.connect();
        for (const TableComparison& table : kComparisons) {
            Rows expected = sorted_rows(*head_office, table.head_office);
            EXPECT_FALSE(expected.empty()) << table.head_office;
            EXPECT_EQ(sorted_rows(*terminal, table.terminal), expected)
                << "category " << table.category << ": " << table.terminal;
        }
    }
};

TEST_F(EveryCategory, AFullTransferAndThenAChangesOnlyTransferLeaveTheTerminalEqualToTheHeadOffice) {
    data.load("");
    expect_terminal_equals_head_office(run(TransferMode::Full));

    data.load(" v2");
    data.queue_every_change();
    expect_terminal_equals_head_office(run(TransferMode::Changes));
    for (const char* queue : kQueues)
        EXPECT_TRUE(zendrel_test::rows_of(*head_office, std::string("SELECT * FROM ") + queue).empty()) << queue;
}

// A terminal whose first transfer is a changes-only one (the scheduled run's mode) has none of the tables that
// the categories create: each is made on the way, and every queued change arrives.
TEST_F(EveryCategory, AChangesOnlyTransferToATerminalThatNeverHadAFullOneSendsEveryQueuedChange) {
    data.load("");
    data.queue_every_change();
    expect_terminal_equals_head_office(run(TransferMode::Changes));
    for (const char* queue : kQueues)
        EXPECT_TRUE(zendrel_test::rows_of(*head_office, std::string("SELECT * FROM ") + queue).empty()) << queue;
}

// Each category's own line, in category order; categories 7, 9, 10 and 11 and the points half of 12 write none.
TEST_F(EveryCategory, EachCategoryWritesItsOwnLineInCategoryOrder) {
    data.load("");
    RecordingOutput output = run(TransferMode::Full);
    const std::string a = zendrel_test::server_address(1);
    EXPECT_EQ(zendrel_test::without_clock(output.lines),
              (std::vector<std::string>{"hh:nn:ss..START", a + " 連線正常...!", a + " 商品分類傳送中...!",
                                        a + " 商品資料傳送中...!", a + " 人員資料傳送中...!", a + "班別資料傳送中...!",
                                        a + " 公用參數傳送中..", a + " 發票字軌傳送中...!", a + "組銷資料傳送中...!",
                                        a + "販促資料傳送中...!", a + " 會員類別折扣傳送中...!",
                                        a + "任選促銷傳送中...!", a + "贈品資料傳送中...!", a + "合購促銷傳送中...!",
                                        a + "預先儲值傳送中...!", a + " 傳送完成...!", "hh:nn:ss..END"}));
}

}  // namespace
