#include <string>

#include "transfer/catalog.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/shared/row_copy.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::merchandise {
namespace {

constexpr const char* kHeadOfficePacks =
    "SELECT PROD_ID,SAL_BARCODE,SAL_NAME,PACK_QTY,SAL_UNITNAME,SAL_PRICE,VIP_PRICE,P_PRICE,P_PRICE2 from PROD_SALE";

constexpr const char* kCreatePacks =
    "CREATE TABLE PROD_SALE ( \n"
    "  PROD_ID VARCHAR(20) NOT NULL,\n"
    "  SAL_BARCODE VARCHAR(20) NOT NULL,\n"
    "  SAL_NAME VARCHAR(50),\n"
    "  PACK_QTY INTEGER,\n"
    "  SAL_UNITNAME VARCHAR(10),\n"
    "  SAL_PRICE DOUBLE PRECISION,\n"
    "  VIP_PRICE DOUBLE PRECISION,\n"
    "  P_PRICE DOUBLE PRECISION,\n"
    "  P_PRICE2 DOUBLE PRECISION \n"
    ") ";

constexpr const char* kEmptyPacks = "DELETE FROM PROD_SALE";

constexpr int kCopiedColumns = 9;

// A pack barcode sells through PROD_SALE; a product row under the same code would shadow it at the till.
RowMatch products_under(const std::string& barcode) {
    return RowMatch::where({{"PROD_ID", barcode}}) || RowMatch::where({{"BAR_CODE", barcode}});
}

}  // namespace

void send_bundle_sales(RunContext& context) {
    context.log_terminal("組銷資料傳送中...!");
    if (context.writes()) {
        // An older PROD_SALE lacks the two price levels; a missing table gets them with its creation below.
        add_number_column(context.terminal, "PROD_SALE", "P_PRICE");
        add_number_column(context.terminal, "PROD_SALE", "P_PRICE2");
    }
    ResultSet packs = context.head_office.query(kHeadOfficePacks);
    if (context.writes()) create_table_when_missing(context.terminal, "PROD_SALE", kCreatePacks);
    context.tables().identify("PROD_SALE", {"SAL_BARCODE"});
    replace_table(context, "PROD_SALE", kEmptyPacks, packs, "SAL_BARCODE", EmptyResultGauge::LeftAsItWas,
                  [&](const ResultSet& pack) {
                      std::string barcode = pack.text("SAL_BARCODE");
                      // SQL compares texts padded with blanks: an empty (or blank) barcode would hit every product
                      // without one, so such a pack removes nothing.
                      if (barcode.find_first_not_of(' ') != std::string::npos)
                          context.tables().remove("LOC_PDC", products_under(barcode));
                      // Copied by position with their types: the terminal's first nine columns are the query's.
                      return context.tables().append("PROD_SALE", fields_by_position(context, "PROD_SALE", pack,
                                                                                     kCopiedColumns, false));
                  });
}

}  // namespace transfer::merchandise
