/*
 * Sends the any-choice promotion lines (PTSALE_MASTER joined with PTSALE_SUB) to the terminal's
 * PTSALE table. A full transfer reads the lines whose dates cover today and replaces the whole
 * table with them: replace_table runs the emptying statement, then hands each line to a
 * ReplacementLineWriter. A changes transfer runs a MarkedQueueCycle over PTSALE_TEMP, which reads
 * the lines of one bill at a time by MASTERBILLID. Both paths map a line through
 * any_choice_fields, so both modes write the same columns.
 */
#include <string>

#include "transfer/promotions/bill_lines.h"
#include "transfer/promotions/promotions.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/marked_queue_cycle.h"
#include "transfer/shared/table_replacement.h"

namespace transfer::promotions {
namespace {

// No filter on bill type or stopped lines: any-choice bills have neither.
const std::string kLines =
    "SELECT M.BILL_DATE, M.MASTERBILLID, M.PRO_ID, M.INI_DATE, M.INI_TIME, M.END_DATE, M.END_TIME, "
    "M.PTSALE_CLASS, "
    "M.PTSALE_QTY, M.PTSALE_PRICE, M.PTSALE_DIS, M.CHG_DATE, M.CHG_USER, M.REMARK, S.PROD_ID, "
    "S.PROD_BARCODE, "
    "S.PROD_NAME, S.PROVIDER_ID, S.TEMPPRODID, M.SEC_DIS, M.POINT_YN "
    "FROM PTSALE_MASTER M INNER JOIN PTSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID";
// Only the dates count: INI_TIME and END_TIME are the till's business.
const std::string kCurrentLines = kLines + " WHERE M.INI_DATE <= :TODAY AND M.END_DATE >= :TODAY";
// One bill's lines whatever their dates, for the change queue.
const std::string kBillLines = kLines + " WHERE M.MASTERBILLID = :MASTERBILLID";

// Passed to replace_table as the emptying step, which is what lets the writer append a key it has
// not yet seen without looking it up.
constexpr const char* kEmptyAnyChoice = "delete from ptsale";

// Quantity, price and discount pass as raw values, so a NULL stays NULL at the terminal; every
// other column passes as text. The names must match the columns that kLines selects.
Params any_choice_fields(const ResultSet& line) {
    return {
        {"BILL_DATE", line.text("BILL_DATE")},    {"MASTERBILLID", line.text("MASTERBILLID")},
        {"PRO_ID", line.text("PRO_ID")},          {"INI_DATE", line.text("INI_DATE")},
        {"INI_TIME", line.text("INI_TIME")},      {"END_DATE", line.text("END_DATE")},
        {"END_TIME", line.text("END_TIME")},      {"PTSALE_CLASS", line.text("PTSALE_CLASS")},
        {"PTSALE_QTY", line.value("PTSALE_QTY")}, {"PTSALE_PRICE", line.value("PTSALE_PRICE")},
        {"PTSALE_DIS", line.value("PTSALE_DIS")}, {"CHG_DATE", line.text("CHG_DATE")},
        {"CHG_USER", line.text("CHG_USER")},      {"REMARK", line.text("REMARK")},
        {"PROD_ID", line.text("PROD_ID")},        {"PROD_BARCODE", line.text("PROD_BARCODE")},
        {"PROD_NAME", line.text("PROD_NAME")},    {"PROVIDER_ID", line.text("PROVIDER_ID")},
        {"TEMPPRODID", line.text("TEMPPRODID")},  {"SEC_DIS", line.text("SEC_DIS")},
        {"POINT_YN", line.text("POINT_YN")},
    };
}

const MarkedQueueCycle kAnyChoiceQueue(
    "PTSALE_TEMP", "PTSALE",
    [](RunContext& context, const Value& bill) {
        // Reads the head office directly rather than through the shared read, since the lines
        // asked for depend on the bill.
        return context.head_office.query(kBillLines, {{"MASTERBILLID", bill}});
    },
    any_choice_fields);

void send_current_any_choice(RunContext& context) {
    // Full-mode read of the lines current today.
    ResultSet lines = context.shared_query(kCurrentLines, {{"TODAY", today_text()}});
    // Set before the empty check, so a turn with no current bill shows a progress maximum of 0.
    context.progress_maximum(lines.record_count());
    // Nothing current: the till keeps what it has rather than lose every any-choice promotion.
    if (lines.record_count() == 0) return keep_unwritten_lines(context, "PTSALE", kNoCurrentBill);
    // Built before replace_table so that the key columns are identified and the set of written
    // keys starts empty for this replacement.
    ReplacementLineWriter writer(context, "PTSALE");
    replace_table(context, "PTSALE", kEmptyAnyChoice, lines, "MASTERBILLID", EmptyResultGauge::SetToZero,
                  [&](const ResultSet& line) { return writer.write(line, any_choice_fields(line)); });
}

}  // namespace

void send_any_choice_promotions(RunContext& context) {
    context.log_terminal("任選促銷傳送中...!");
    // Only Full replaces the table; every other mode goes through the change queue.
    if (context.output.transfer_mode() == TransferMode::Full)
        send_current_any_choice(context);
    else
        kAnyChoiceQueue.run(context);
}

}  // namespace transfer::promotions
