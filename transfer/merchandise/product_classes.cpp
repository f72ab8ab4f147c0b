#include <string>

#include "transfer/merchandise/merchandise.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::merchandise {
namespace {

constexpr const char* kEmptyClasses = "DELETE FROM LOC_TYPE";
constexpr const char* kInsertClass =
    "Insert into LOC_TYPE(TYPE_NO,TYPE_NAME,MID_ITEMID,MID_ITEMNAME,TOP_ITEMID,TOP_ITEMNAME,M_SHOW,PD_DEPID,"
    "PD_DEPNAME) \n"
    " VALUES(:TYPE_NO,:TYPE_NAME,:MID_ITEMID,:MID_ITEMNAME,:TOP_ITEMID,:TOP_ITEMNAME,:M_SHOW,:PD_DEPID,:PD_DEPNAME) ";

// Left joins all the way up: a class is sent even when its group, top category or department is gone.
constexpr const char* kFlattenedClasses =
    "select a.pd_itemid,a.pd_itemname,b.pd_grpid,b.pd_grpname,c.top_itemid,c.top_itemname,A.M_SHOW,d.pd_depid,"
    "d.pd_depname from prod_item a  left outer join prod_hiitem b  on a.pd_grpid = b.pd_grpid  left outer join "
    "prod_topitem c  on c.top_itemid = b.top_itemid  left outer join prod_depart d  on d.pd_depid = c.pd_depid ";

// The first character of a text in the database's encoding: a double-byte character is kept whole rather
// than split into a stray lead byte.
std::string first_character(const Connection& terminal, const std::string& text) {
    if (text.empty()) return text;
    std::string_view one = terminal.codec().cut(text, 1);
    if (one.empty()) one = terminal.codec().cut(text, 2);
    return std::string(one);
}

}  // namespace

void send_product_classes(RunContext& context) {
    context.log_terminal(" 商品分類傳送中...!");
    ResultSet classes = context.head_office.query(kFlattenedClasses);
    context.tables().identify("LOC_TYPE", {"TYPE_NO"});
    replace_table(context, "LOC_TYPE", kEmptyClasses, classes, "PD_ITEMID", EmptyResultGauge::LeftAsItWas,
                  [&](const ResultSet& row) {
                      // A missing parent reads as NULL, which the text form turns into the empty text.
                      return context.tables().insert(
                          "LOC_TYPE", kInsertClass, {
                                            {"TYPE_NO", row.text("PD_ITEMID")},
                                            {"TYPE_NAME", row.text("PD_ITEMNAME")},
                                            {"MID_ITEMID", row.text("PD_GRPID")},
                                            {"MID_ITEMNAME", row.text("PD_GRPNAME")},
                                            {"TOP_ITEMID", row.text("TOP_ITEMID")},
                                            {"TOP_ITEMNAME", row.text("TOP_ITEMNAME")},
                                            {"M_SHOW", first_character(context.terminal, row.text("M_SHOW"))},
                                            {"PD_DEPID", row.text("PD_DEPID")},
                                            {"PD_DEPNAME", row.text("PD_DEPNAME")},
                                        });
                  });
}

void send_products(RunContext& context) {
    // A failed classification leaves the product master unsent: the error ends the terminal's turn.
    send_product_classes(context);
    send_product_master(context);
}

}  // namespace transfer::merchandise
