/*
 * Sends item promotions to one terminal's PROMOTION table, choosing the path by the output's
 * transfer mode. A full transfer replaces the table from the current promotion lines, writing each
 * one through a single ReplacementLineWriter. Any other mode runs the marked-queue cycle from
 * PSALE_TEMP, which turns each queued bill into its promotion lines. The table is created first
 * when missing, so both paths can rely on it existing.
 */
#include "transfer/promotions/promotions.h"

#include "transfer/catalog.h"
#include "transfer/promotions/bill_lines.h"
#include "transfer/promotions/promotion_lines.h"
#include "transfer/shared/marked_queue_cycle.h"
#include "transfer/shared/table_replacement.h"

namespace transfer::promotions {
namespace {

constexpr const char* kEmptyPromotions = "DELETE FROM PROMOTION ";

// Built once for the program; both lambdas fix the kind to Item and the mode to Changes, so only
// the non-full path uses it.
const MarkedQueueCycle kPromotionQueue(
    "PSALE_TEMP", "PROMOTION",
    [](RunContext& context, const Value& bill) {
        return promotion_bill_lines(context.head_office, PromotionKind::Item, bill);
    },
    [](const ResultSet& line) { return promotion_line_fields(PromotionKind::Item, TransferMode::Changes, line); });

void send_current_promotions(RunContext& context) {
    ResultSet lines = current_promotion_lines(context, PromotionKind::Item);
    ReplacementLineWriter writer(context, "PROMOTION");
    // Emptied even when nothing is current: an expired promotion must not stay at the till.
    replace_table(context, "PROMOTION", kEmptyPromotions, lines, "MASTERBILLID",
                  EmptyResultGauge::LeftAsItWas, [&](const ResultSet& line) {
                      return fault_skipped([&] {
                          return writer.write(
                              line, promotion_line_fields(PromotionKind::Item, TransferMode::Full, line));
                      });
                  });
}

}  // namespace

void send_promotions(RunContext& context) {
    context.log_terminal("販促資料傳送中...!");
    create_promotion_table_when_missing(context, PromotionKind::Item);
    // Only a writing run alters the terminal's schema; the creation call above is made either way.
    if (context.writes()) add_text_column(context.terminal, "PROMOTION", "POINT_YN", 1);
    if (context.output.transfer_mode() == TransferMode::Full)
        send_current_promotions(context);
    else
        kPromotionQueue.run(context);
}

}  // namespace transfer::promotions
