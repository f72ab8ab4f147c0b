/*
 * Sends combined-purchase promotions (PGPROMOTION_MASTER joined with PGPROMOTION_SUB) to the
 * terminal's PGPROMOTION table. Both transfer modes read the lines whose INI_DATE to END_DATE
 * cover today and replace the whole table with them. When no line is current, the table is kept as
 * it is. Numeric columns go through number_or_zero, so a NULL or unreadable price, quantity or
 * rate is written as 0.
 */
#include "transfer/promotions/bill_lines.h"
#include "transfer/promotions/promotions.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/table_replacement.h"

namespace transfer::promotions {
namespace {

// No bill-type or stop-sale filter here, unlike the item and gift reads. Both ends of the date
// range count as current.
constexpr const char* kCurrentLines =
    "SELECT M.MASTERBILLID, M.BILL_DATE, M.INI_DATE, M.END_DATE, M.PSALE_PRICE, M.TSALE_PRICE, M.DIS_PRICE, "
    "M.REMARK, M.SEC_DIS, S.TEMPPRODID, S.PROD_ID, S.PROD_BARCODE, S.P_QTY, S.SALE_PRICE, S.R_PRICE, "
    "S.P_RATE, "
    "S.STD_COST FROM PGPROMOTION_MASTER M INNER JOIN PGPROMOTION_SUB S ON S.MASTERBILLID = M.MASTERBILLID "
    "WHERE M.INI_DATE <= :TODAY AND M.END_DATE >= :TODAY";

// Run by replace_table before the lines are written.
constexpr const char* kEmptyCombined = "delete from PGPROMOTION";

// Text columns pass as text. Every numeric column becomes a floating-point value, and a NULL one
// becomes 0.
Params combined_purchase_fields(const ResultSet& line) {
    return {
        {"MASTERBILLID", line.text("MASTERBILLID")},
        {"BILL_DATE", line.text("BILL_DATE")},
        {"INI_DATE", line.text("INI_DATE")},
        {"END_DATE", line.text("END_DATE")},
        {"PSALE_PRICE", number_or_zero(line.value("PSALE_PRICE"))},
        {"TSALE_PRICE", number_or_zero(line.value("TSALE_PRICE"))},
        {"DIS_PRICE", number_or_zero(line.value("DIS_PRICE"))},
        {"REMARK", line.text("REMARK")},
        {"SEC_DIS", line.text("SEC_DIS")},
        {"TEMPPRODID", line.text("TEMPPRODID")},
        {"PROD_ID", line.text("PROD_ID")},
        {"PROD_BARCODE", line.text("PROD_BARCODE")},
        {"P_QTY", number_or_zero(line.value("P_QTY"))},
        {"SALE_PRICE", number_or_zero(line.value("SALE_PRICE"))},
        {"R_PRICE", number_or_zero(line.value("R_PRICE"))},
        {"P_RATE", number_or_zero(line.value("P_RATE"))},
        {"STD_COST", number_or_zero(line.value("STD_COST"))},
    };
}

}  // namespace

// No change queue: both transfer modes send the bills current today.
void send_combined_purchase_promotions(RunContext& context) {
    context.log_terminal("合購促銷傳送中...!");
    ResultSet lines = context.shared_query(kCurrentLines, {{"TODAY", today_text()}});
    // Set before the empty check, so a turn with nothing current shows a maximum of 0.
    context.progress_maximum(lines.record_count());
    // Nothing current: the till keeps what it has rather than lose every combined-purchase promotion.
    if (lines.record_count() == 0) return keep_unwritten_lines(context, "PGPROMOTION", kNoCurrentBill);
    // Identifies MASTERBILLID and TEMPPRODID as the row key before any write.
    ReplacementLineWriter writer(context, "PGPROMOTION");
    // Each line's write result comes from the writer: an append for a new key, an upsert for a key
    // already written.
    replace_table(context, "PGPROMOTION", kEmptyCombined, lines, "MASTERBILLID", EmptyResultGauge::SetToZero,
                  [&](const ResultSet& line) { return writer.write(line, combined_purchase_fields(line)); });
}

}  // namespace transfer::promotions
