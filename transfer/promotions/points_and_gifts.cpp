#include "transfer/shared/row_copy.h"
#include "transfer/promotions/bill_lines.h"
#include "transfer/promotions/promotion_lines.h"
#include "transfer/promotions/promotions.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/marked_queue_cycle.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::promotions {
namespace {

constexpr const char* kComingPointSettings =
    "SELECT * FROM POINT_SET WHERE INI_DATE >= :TODAY ORDER BY INI_DATE";

const MarkedQueueCycle kGiftQueue(
    "GSALE_TEMP", "GPROMOTION",
    [](RunContext& context, const Value& bill) {
        return promotion_bill_lines(context.head_office, PromotionKind::Gift, bill);
    },
    [](const ResultSet& line) { return promotion_line_fields(PromotionKind::Gift, TransferMode::Changes, line); });

// Settings that take effect today or later, in both modes; nothing is ever deleted at the terminal, so a
// setting that started before today keeps whatever the terminal received earlier.
void send_point_settings(RunContext& context) {
    ResultSet settings = context.shared_query(kComingPointSettings, {{"TODAY", today_text()}});
    upsert_each(
        context, settings, "POINT_SET", [](const ResultSet& setting) { return setting.text("INI_DATE"); },
        [&](const ResultSet& setting) {
            std::string start = setting.text("INI_DATE");
            return context.tables().upsert("POINT_SET", RowMatch::where({{"INI_DATE", start}}),
                                           {
                                               {"INI_DATE", start},
                                               {"SAL_AMT", setting.value("SAL_AMT")},
                                               {"CHG_POINT", setting.value("CHG_POINT")},
                                               {"CHG_DATE", setting.text("CHG_DATE")},
                                               {"CHG_USER", setting.text("CHG_USER")},
                                           });
        });
}

// Gift rows are never emptied wholesale: only the expired ones go, and the current lines are upserted, each
// on its own. A withdrawn bill's rows stay until they expire.
void send_current_gifts(RunContext& context) {
    ResultSet lines = current_promotion_lines(context, PromotionKind::Gift);
    context.tables().remove("GPROMOTION", RowMatch{{{{{"END_DATE"}, Value(today_text()), MatchTerm::Test::Before}}}});
    keep_unwritten_lines(context, "GPROMOTION");
    if (lines.record_count() == 0) return;
    context.progress_maximum(lines.record_count());
    for (; !lines.eof(); lines.next()) {
        context.progress(lines.record_number());
        ApplyResult result = fault_skipped([&] {
            return upsert_bill_line(context, "GPROMOTION", lines,
                                    promotion_line_fields(PromotionKind::Gift, TransferMode::Full, lines));
        });
        note_write(context, result, "GPROMOTION", lines.text("MASTERBILLID"));
    }
}

}  // namespace

void send_points_and_gifts(RunContext& context) {
    send_point_settings(context);
    context.log_terminal("贈品資料傳送中...!");
    create_promotion_table_when_missing(context, PromotionKind::Gift);
    if (context.output.transfer_mode() == TransferMode::Full)
        send_current_gifts(context);
    else
        kGiftQueue.run(context);
}

}  // namespace transfer::promotions
