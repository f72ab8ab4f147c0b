/*
 * Holds the fixed list of transfer categories, each pairing a number with a caption, an English
 * name, the function that sends it, a flag, the terminal tables it touches and, for some, one
 * further table name. Lookups by number all go through category_entry, which scans that list. The
 * list is built once, on the first call, and handed out by reference, so the entries and pointers
 * returned stay valid until the program ends.
 */
#include "transfer/category_table.h"

#include "transfer/merchandise/merchandise.h"
#include "transfer/members/members.h"
#include "transfer/promotions/promotions.h"
#include "transfer/setup/setup.h"

namespace transfer {

const std::vector<CategoryEntry>& category_table() {
    static const std::vector<CategoryEntry> table = {
        {0, "商品資料", "products", merchandise::send_products, true, {"LOC_TYPE", "LOC_PDC"}, "PRODUCT_TEMP"},
        {1, "人員資料", "staff", members::send_staff, false, {"LOC_PERS"}},
        {2, "班別資料", "work shifts", members::send_shifts, false, {"LOC_WRK"}},
        {3, "公用參數", "common parameters", setup::send_common_parameters, false, {"LOC_PUBL"}},
        {4, "發票字軌", "invoice tracks", setup::send_invoice_tracks, false, {"LOC_WORD", "EINVOICE_WORD"}},
        {5, "組銷資料", "bundle packs", merchandise::send_bundle_sales, true, {"PROD_SALE"}},
        {6, "販促資料", "promotions", promotions::send_promotions, true, {"PROMOTION"}, "PSALE_TEMP"},
        {7, "會員資料", "members", members::send_members, true, {"MEMBER", "VIPCARD_SUB"}, "MEMBER_TEMP"},
        {8, "任選促銷", "any-choice promotions", promotions::send_any_choice_promotions, true, {"PTSALE"}, "PTSALE_TEMP"},
        {9, "機台資料", "machine records", setup::send_machine_records, true, {"MCH_ITEM"}},
        {10, "KEYBOARD", "keyboard layout", merchandise::send_keyboard_layout, true, {"LOC_KEY_MAP", "LOC_KEY_MAP_SUB"}},
        {11, "會員折扣", "member discount levels", members::send_discount_levels, false, {"MEMDIS_LEVEL"}},
        {12, "點數設定(贈品)", "points settings, gifts", promotions::send_points_and_gifts, false, {"POINT_SET", "GPROMOTION"}, "GSALE_TEMP"},
        {13, "合購促銷", "combined-purchase promotions", promotions::send_combined_purchase_promotions, false, {"PGPROMOTION"}},
        {14, "儲值停卡", "stopped stored-value cards", members::send_card_stops, true, {"SMARTCARD_DATA"}},
    };
    return table;
}

// Linear scan of fifteen entries whose numbers run 0 to 14 without repeats, so the first match is
// the only one; a number outside that range, such as 15 or -1, gives nullptr.
const CategoryEntry* category_entry(int number) {
    for (const CategoryEntry& entry : category_table())
        if (entry.number == number) return &entry;
    return nullptr;
}

std::string category_caption(int number) {
    const CategoryEntry* entry = category_entry(number);
    // An unknown number yields an empty caption rather than an error, e.g. category_caption(15)
    // returns "".
    return entry ? entry->caption : std::string();
}

const std::vector<std::string>& category_tables(int number) {
    // Static, so the reference returned for an unknown number outlives the call; a local empty
    // vector would leave the caller a dangling reference.
    static const std::vector<std::string> none;
    const CategoryEntry* entry = category_entry(number);
    return entry ? entry->tables : none;
}

const CategoryTransfer& every_terminal_step() {
    // Kept in a static so callers get a reference to an object that lasts, as with the table.
    static const CategoryTransfer step = members::send_class_discounts;
    return step;
}

}  // namespace transfer
