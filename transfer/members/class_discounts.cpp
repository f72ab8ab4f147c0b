#include <string>

#include "transfer/members/members.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::members {
namespace {

constexpr const char* kEmptyClassDiscounts = "DELETE FROM MEMLEVEL_PDCLASS_DIS";
constexpr const char* kAllClassDiscounts = "select * FROM MEMLEVEL_PDCLASS_DIS ";
constexpr const char* kInsertClassDiscount =
    "Insert into MEMLEVEL_PDCLASS_DIS(MEM_CLASSID,PD_CLASSID,PD_CLASSNAME,DISCOUNT,REMARK) \n"
    " VALUES(:MEM_CLASSID,:PD_CLASSID,:PD_CLASSNAME,:DISCOUNT,:REMARK) ";

constexpr const char* kAllDiscountLevels = "select * from MEMDIS_LEVEL ";

// The head office types the discount in as free text; anything that is no number grants no discount (100 %).
double discount_of(const ResultSet& row) {
    double discount = 0;
    return parse_number(row.text("DISCOUNT"), discount) ? discount : 100;
}

}  // namespace

void send_class_discounts(RunContext& context) {
    context.log_terminal(" 會員類別折扣傳送中...!");
    // The same rows for every terminal: read once per run when terminals run side by side.
    ResultSet discounts = context.shared_query(kAllClassDiscounts);
    context.tables().identify("MEMLEVEL_PDCLASS_DIS", {"MEM_CLASSID", "PD_CLASSID"});
    // A row the terminal refuses (a class pair entered twice at the head office) is an error here, not a
    // skip: the table is a whole and the terminal keeps its previous one.
    replace_table(context, "MEMLEVEL_PDCLASS_DIS", kEmptyClassDiscounts, discounts, "MEM_CLASSID",
                  EmptyResultGauge::LeftAsItWas, [&](const ResultSet& row) {
                      ApplyResult result = context.tables().insert("MEMLEVEL_PDCLASS_DIS", kInsertClassDiscount,
                                                                   {
                                                                       {"MEM_CLASSID", row.text("MEM_CLASSID")},
                                                                       {"PD_CLASSID", row.text("PD_CLASSID")},
                                                                       {"PD_CLASSNAME", row.text("PD_CLASSNAME")},
                                                                       {"DISCOUNT", discount_of(row)},
                                                                       {"REMARK", row.text("REMARK")},
                                                                   });
                      require_written(result, "member class discount row");
                      return result;
                  });
}

void send_discount_levels(RunContext& context) {
    ResultSet levels = context.shared_query(kAllDiscountLevels);
    if (levels.record_count() == 0) return;
    context.progress_maximum(levels.record_count());
    for (; !levels.eof(); levels.next()) {
        context.progress(levels.record_number());
        std::string class_id = levels.text("CLASS_ID");
        const Value& level = levels.value("LEVEL_ID");
        ApplyResult result =
            context.tables().upsert("MEMDIS_LEVEL", RowMatch::where({{"CLASS_ID", class_id}, {"LEVEL_ID", level}}),
                                    {
                                        {"CLASS_ID", class_id},
                                        {"LEVEL_ID", level},
                                        {"LO_AMT", levels.value("LO_AMT")},
                                        {"HI_AMT", levels.value("HI_AMT")},
                                        {"I_DISCOUNT", levels.value("I_DISCOUNT")},
                                    });
        note_write(context, result, "MEMDIS_LEVEL", class_id + "/" + level.text());
    }
}

}  // namespace transfer::members
