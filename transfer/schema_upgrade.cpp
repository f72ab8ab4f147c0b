/*
 * Brings a terminal database up to the table layout the transfer code expects by working out which
 * tables and columns are missing and sending DDL only for those. Each table that may be created is
 * a TableDefinition holding its CREATE and an optional index statement. kSteps lists every
 * creation and column addition in a fixed order. upgrade_terminal_schema walks the steps through
 * an UpgradePlan, which asks the catalog cache what the terminal already holds and remembers what
 * earlier steps will make, so later steps neither repeat nor contradict them. The collected
 * changes go to the catalog in one call at the end.
 */
#include "transfer/schema_upgrade.h"

#include <array>
#include <map>
#include <set>
#include <string>

#include "transfer/catalog.h"
#include "transfer/database/catalog_cache.h"
#include "transfer/database/text_util.h"

namespace transfer {
namespace {

// A table the upgrade can create: its name as the catalog is asked about it, the full CREATE TABLE
// text, and an optional CREATE INDEX queued right after it.
struct TableDefinition {
    const char* name;
    // Besides being executed, this text is parsed by made_columns to learn the new table's
    // columns, so each column must begin its own comma-separated item.
    const char* create;
    const char* index;  // nullptr when the table has none
};

// Its CREATE already lists TOTAL_AMT, so when step 1 creates MEMBER, step 21 finds the column
// among the plan's own and queues no ALTER.
const TableDefinition kMember{
    "MEMBER",
    "CREATE TABLE MEMBER (MEMBER_ID VARCHAR(10) NOT NULL, MEMBER_NAME VARCHAR(20), MEMBER_PHONE VARCHAR(20), "
    "MEMBER_ADD VARCHAR(60), MEMBER_BIRTHDAY VARCHAR(10), SERVICE_ID VARCHAR(10), SERVICE_NAME VARCHAR(50), "
    "JOB_TITLE VARCHAR(20), TOTAL_AMT INTEGER, CARD_ID VARCHAR(20) NOT NULL, INI_DATE VARCHAR(10), "
    "END_DATE VARCHAR(10), E_MAIL VARCHAR(50), DISABLE_FLAG VARCHAR(5), MAIL_NUM VARCHAR(5), "
    "MOBILE_PHONE VARCHAR(20), NOTE VARCHAR(200), LEAVE_DATE VARCHAR(10), S_NO VARCHAR(6), "
    "STOCK_NUM VARCHAR(10), CHG_DATE VARCHAR(10), CHG_USER VARCHAR(10), MEMBER_CLASSID VARCHAR(10), "
    "DISCOUNT DOUBLE PRECISION, ID_NO VARCHAR(10), PRIMARY KEY (CARD_ID))",
    nullptr};

const TableDefinition kPosCost{
    "POS_COST",
    "CREATE TABLE POS_COST (SAL_DATE VARCHAR(10) NOT NULL, SAL_NO VARCHAR(10) NOT NULL, ORD_NO INTEGER NOT NULL, "
    "PROD_ID VARCHAR(20), P_COST DOUBLE PRECISION, U_PRICE DOUBLE PRECISION, SAL_QTY DOUBLE PRECISION, "
    "TRN_CODE VARCHAR(10), PRIMARY KEY (SAL_DATE, SAL_NO, ORD_NO))",
    nullptr};

const TableDefinition kMemdisLevel{
    "MEMDIS_LEVEL",
    "CREATE TABLE MEMDIS_LEVEL (CLASS_ID VARCHAR(10) NOT NULL, LEVEL_ID INTEGER NOT NULL, LO_AMT DOUBLE PRECISION, "
    "HI_AMT DOUBLE PRECISION, I_DISCOUNT INTEGER, PRIMARY KEY (CLASS_ID, LEVEL_ID))",
    nullptr};

const TableDefinition kMemlevelPdclassDis{
    "MEMLEVEL_PDCLASS_DIS",
    "CREATE TABLE MEMLEVEL_PDCLASS_DIS (MEM_CLASSID VARCHAR(10) NOT NULL, PD_CLASSID VARCHAR(10) NOT NULL, "
    "PD_CLASSNAME VARCHAR(20), DISCOUNT DOUBLE PRECISION, REMARK VARCHAR(50), PRIMARY KEY (MEM_CLASSID, PD_CLASSID))",
    nullptr};

const TableDefinition kVipcardSub{
    "VIPCARD_SUB",
    "CREATE TABLE VIPCARD_SUB (MEMBER_ID VARCHAR(10) NOT NULL, MAINCARD_ID VARCHAR(20) NOT NULL, "
    "SUBCARD_ID VARCHAR(20) NOT NULL, SUBCARD_MAN VARCHAR(20), REMARK VARCHAR(100), CR_DATE VARCHAR(10), "
    "CHG_DATE VARCHAR(10), DEL_FLAG VARCHAR(5), SAL_TAG VARCHAR(1), ADD_RATE DOUBLE PRECISION, "
    "PRIMARY KEY (MEMBER_ID, SUBCARD_ID))",
    nullptr};

const TableDefinition kPgpromotion{
    "PGPROMOTION",
    "CREATE TABLE PGPROMOTION (MASTERBILLID VARCHAR(20), BILL_DATE VARCHAR(10), INI_DATE VARCHAR(10), "
    "END_DATE VARCHAR(10), PSALE_PRICE DOUBLE PRECISION, TSALE_PRICE DOUBLE PRECISION, DIS_PRICE DOUBLE PRECISION, "
    "REMARK VARCHAR(100), SEC_DIS VARCHAR(1), TEMPPRODID VARCHAR(20), PROD_ID VARCHAR(20), PROD_BARCODE VARCHAR(20), "
    "P_QTY DOUBLE PRECISION, SALE_PRICE DOUBLE PRECISION, R_PRICE DOUBLE PRECISION, P_RATE DOUBLE PRECISION, "
    "STD_COST DOUBLE PRECISION)",
    "CREATE INDEX IDX_PG_PRO0 ON PGPROMOTION(MASTERBILLID,TEMPPRODID)"};

// Shared column list that gives ADDCASH_SUB and ADDCASH_SUB2 identical layouts; it is undefined
// right after its two uses.
#define ZENDREL_ADDCASH_COLUMNS                                                                                  \
    "(MASTERBILLID VARCHAR(20) NOT NULL, BILL_DATE VARCHAR(10), MASTERCARD_ID VARCHAR(20), SUBCARD_ID VARCHAR(20), " \
    "ADD_CASH DOUBLE PRECISION, MEMBER_ID VARCHAR(20), MEMBER_NAME VARCHAR(20), SUB_NAME VARCHAR(20), "         \
    "CHG_TIME VARCHAR(20), CHG_USER VARCHAR(10), MAIN_CASH DOUBLE PRECISION, ADD_RATE DOUBLE PRECISION, "         \
    "WR_FLAG VARCHAR(10), WR_TIME VARCHAR(20), CHG_DATE VARCHAR(10), PD_DEPID VARCHAR(10), FLAG VARCHAR(10))"

const TableDefinition kAddcashSub{"ADDCASH_SUB", "CREATE TABLE ADDCASH_SUB " ZENDREL_ADDCASH_COLUMNS,
                                  "CREATE INDEX IDX_ADDCASH_SUB_0 ON ADDCASH_SUB (MASTERBILLID,SUBCARD_ID)"};
const TableDefinition kAddcashSub2{"ADDCASH_SUB2", "CREATE TABLE ADDCASH_SUB2 " ZENDREL_ADDCASH_COLUMNS,
                                   "CREATE INDEX IDX_ADDCASH_SUB2_0 ON ADDCASH_SUB2 (MASTERBILLID,SUBCARD_ID)"};
#undef ZENDREL_ADDCASH_COLUMNS

const TableDefinition kEndcashData{
    "ENDCASH_DATA",
    "CREATE TABLE ENDCASH_DATA (MASTERBILLID VARCHAR(20) NOT NULL, MASTERCARD_ID VARCHAR(20), SUBCARD_ID VARCHAR(20), "
    "MEMBER_ID VARCHAR(20), MEMBER_NAME VARCHAR(20), SUB_NAME VARCHAR(20), FLAG VARCHAR(10), CHG_TIME VARCHAR(20), "
    "CHG_USER VARCHAR(10))",
    "create index IDX_ENDCASH_DATA_0 on ENDCASH_DATA(MASTERBILLID,SUBCARD_ID)"};

const TableDefinition kSmartcardData{
    "SMARTCARD_DATA",
    "CREATE TABLE SMARTCARD_DATA (MEMBER_ID VARCHAR(10) NOT NULL, PIN_CODE VARCHAR(20), CR_DATE VARCHAR(10), "
    "CHG_DATE VARCHAR(20), STOP_YN VARCHAR(1))",
    "CREATE INDEX IDX_SMARTCARD_DATA_0 ON SMARTCARD_DATA(PIN_CODE)"};

const TableDefinition kEinvoiceWord{
    "EINVOICE_WORD",
    "CREATE TABLE EINVOICE_WORD (MCH_NO VARCHAR(5) NOT NULL, EYY VARCHAR(4), EMM VARCHAR(2), EWORD VARCHAR(2), "
    "BG_NUM VARCHAR(10), ED_NUM VARCHAR(10), CHG_DATE VARCHAR(10), CHG_USER VARCHAR(10))",
    "CREATE INDEX IDX_EINVOICE_WORD_0 ON EINVOICE_WORD(MCH_NO)"};

// TextColumn steps carry a width; NumberColumn steps do not.
enum class StepKind { CreateTable, TextColumn, NumberColumn };

// One entry of kSteps; which fields matter depends on kind, and the helper functions below fill
// the others with null or zero.
struct UpgradeStep {
    StepKind kind;
    const TableDefinition* table;  // CreateTable only
    const char* table_name;        // column steps
    const char* column;
    // Read only for TextColumn steps; NumberColumn steps are always dispatched with width 0.
    int width;
};

// Stores the address of the definition, so only objects with static lifetime, such as the k*
// constants, belong here.
constexpr UpgradeStep create(const TableDefinition& table) { return {StepKind::CreateTable, &table, nullptr, nullptr, 0}; }
constexpr UpgradeStep text(const char* table, const char* column, int width) {
    return {StepKind::TextColumn, nullptr, table, column, width};
}
constexpr UpgradeStep number(const char* table, const char* column) {
    return {StepKind::NumberColumn, nullptr, table, column, 0};
}

// Every run works through all steps in this order; a column step on a table an earlier step creates sees the
// columns of its CREATE.
const std::array<UpgradeStep, 57> kSteps{{
    create(kMember),                          // 1
    text("LOC_PDC", "TAX_KIND", 10),          // 2
    text("LOC_PDC", "PD_CLASSID", 10),        // 3
    text("LOC_PDC", "MEM_DISCOUNT", 1),       // 4
    number("LOC_PDC", "VIP_PRICE"),           // 5
    number("LOC_PDC", "CR_PRICE"),            // 6
    text("LOC_PDC", "P_PU2", 1),              // 7
    text("PROMOTION", "SEC_DIS", 1),          // 8
    text("PROMOTION", "POINT_YN", 1),         // 9
    number("PROMOTION", "PACK_QTY"),          // 10
    text("MEMBER", "CLASS_ID", 10),           // 11
    number("PROMOTION", "OVER_AMT"),          // 12
    number("PROMOTION", "PLIMIT_QTY"),        // 13
    number("GPROMOTION", "OVER_AMT"),         // 14
    text("MEMBER", "INVOICE_CLASS", 1),       // 15
    text("MEMBER", "SHET_YN", 1),             // 16
    number("LOC_PDC", "P_PRICE"),             // 17
    number("LOC_PDC", "P_PRICE2"),            // 18
    number("LOC_PDC", "N_PRICE"),             // 19
    text("LOC_PDC", "PROD_ID2", 20),          // 20
    number("MEMBER", "TOTAL_AMT"),            // 21
    number("MEMBER", "USE_AMT"),              // 22
    number("MEMBER", "N_AMT"),                // 23
    number("MEMBER", "TOTAL_POINT"),          // 24
    number("MEMBER", "USE_POINT"),            // 25
    number("MEMBER", "N_POINT"),              // 26
    text("MEMBER", "U_DATE", 10),             // 27
    text("MEMBER", "VIP_OK", 1),              // 28
    number("LOC_PDC", "HEA_TAX"),             // 29
    text("MEMBER", "PRICE_FLAG", 1),          // 30
    create(kPosCost),                         // 31
    create(kMemdisLevel),                     // 32
    text("LOC_TYPE", "MID_ITEMID", 10),       // 33
    text("LOC_TYPE", "MID_ITEMNAME", 20),     // 34
    text("LOC_TYPE", "TOP_ITEMID", 10),       // 35
    text("LOC_TYPE", "TOP_ITEMNAME", 20),     // 36
    text("LOC_TYPE", "PD_DEPID", 10),         // 37
    text("LOC_TYPE", "PD_DEPNAME", 20),       // 38
    text("LOC_TYPE", "M_SHOW", 1),            // 39
    number("LOC_TYPE", "U_QTY"),              // 40
    number("LOC_TYPE", "U_AMT"),              // 41
    number("LOC_PDC", "FREE_TAX"),            // 42
    create(kMemlevelPdclassDis),              // 43
    create(kVipcardSub),                      // 44
    create(kPgpromotion),                     // 45
    create(kAddcashSub),                      // 46
    create(kAddcashSub2),                     // 47
    create(kEndcashData),                     // 48
    create(kSmartcardData),                   // 49
    text("LOC_PDC", "POINT_YN", 1),           // 50
    text("PTSALE ", "POINT_YN", 1),           // 51: the catalog pads names with blanks, so the blank is harmless
    create(kEinvoiceWord),                    // 52
    text("MEMBER", "VIP_TAX", 1),             // 53
    text("VIPCARD_SUB", "ICPASS_YN", 1),      // 54
    text("VIPCARD_SUB", "ICPASS", 10),        // 55
    text("MEMBER", "ICPASS_YN", 1),           // 56
    text("MEMBER", "ICPASS", 10),             // 57
}};

// The column names a CREATE TABLE of this program lists: the first word of each item between its outer
// parentheses, the key clause left out.
std::set<std::string> made_columns(std::string_view create_sql) {
    std::set<std::string> columns;
    size_t open = create_sql.find('(');
    int depth = 0;
    // Items start just after the first '('; depth counts only the parentheses nested inside that
    // one.
    size_t item = open + 1;
    for (size_t i = open + 1; i < create_sql.size(); ++i) {
        char c = create_sql[i];
        // A '(' raises the depth before the separator test and a ')' lowers it after, so the ')'
        // closing VARCHAR(10) or KEY (A) never ends an item, while the table's own closing ')'
        // does. For example, "(A VARCHAR(10) NOT NULL, PRIMARY KEY (A))" yields the items "A
        // VARCHAR(10) NOT NULL" and "PRIMARY KEY (A)", which gives the set {A}.
        if (c == '(') ++depth;
        if ((c == ',' || c == ')') && depth == 0) {
            std::string_view entry = trim_blanks(create_sql.substr(item, i - item));
            // The name is the text up to the first blank, upper-cased so it compares equal with
            // the names UpgradePlan stores; an item without a blank is taken whole.
            std::string name = upper_case(entry.substr(0, entry.find(' ')));
            if (!name.empty() && name != "PRIMARY") columns.insert(name);
            item = i + 1;
            // The closing parenthesis of the column list ends the scan, so any text after it is
            // ignored.
            if (c == ')') break;
        }
        if (c == ')') --depth;
    }
    return columns;
}

// The upgrade worked out against the catalog read once: the steps go in order over what the terminal holds plus
// what the steps before them create, and only what is missing becomes DDL.
class UpgradePlan {
public:
    // Holds the catalog by reference, so the cache must outlive the plan; the plan asks it again
    // for each step.
    explicit UpgradePlan(CatalogCache& catalog) : catalog_(catalog) {}

    void create(const TableDefinition& table) {
        // A table that is already on the terminal or queued by an earlier step is left untouched,
        // its index included, even if its columns differ from this CREATE.
        if (exists(table.name)) return;
        // Table and index statements are queued with false; only column additions are queued with
        // true.
        changes_.push_back({table.create, table.name, false});
        // A table whose index then fails stays without it; the next run finds the table and leaves it alone.
        if (table.index) changes_.push_back({table.index, table.name, false});
        // Recording the CREATE's columns lets later column steps on this table skip the columns it
        // already makes, since the catalog cannot know a table that is not yet created.
        made_[key(table.name)] = made_columns(table.create);
    }

    void add_column(const char* table, const char* column, int width) {
        // A table that is not there cannot take the column: the step is retried at the next run.
        if (!exists(table) || has_column(table, column)) return;
        // Names that fail is_plain_identifier are skipped silently rather than pasted into DDL.
        if (!is_plain_identifier(table) || !is_plain_identifier(column)) return;
        // Text steps pass their width and number steps pass 0; column_addition builds the
        // statement from these.
        changes_.push_back({column_addition(table, column, width), table, true});
        // Remembering the column keeps a later step that names the same table and column from
        // queuing a second ALTER.
        made_[key(table)].insert(upper_case(column));
    }

    // The queued statements in step order, so each CREATE comes before its index and before any
    // column added to that table.
    const std::vector<SchemaChange>& changes() const { return changes_; }

private:
    CatalogCache& catalog_;
    std::vector<SchemaChange> changes_;
    std::map<std::string, std::set<std::string>> made_;  // tables and columns this plan makes

    // Trailing blanks are cut and letters upper-cased, so "PTSALE " and "ptsale" share the key
    // "PTSALE".
    static std::string key(std::string_view table) { return upper_case(without_trailing_blanks(table)); }
    // The plan's own tables are checked first, so a table queued for creation counts as present
    // without a catalog probe.
    bool exists(std::string_view table) { return made_.count(key(table)) || catalog_.has_table(table); }
    bool has_column(std::string_view table, std::string_view column) {
        auto made = made_.find(key(table));
        if (made != made_.end() && made->second.count(upper_case(column))) return true;
        // The catalog is asked about columns only for tables it holds, so a table this plan
        // creates is judged by its CREATE and the plan's own additions alone.
        return catalog_.has_table(table) && catalog_.has_column(table, column);
    }
};

}  // namespace

void upgrade_terminal_schema(Connection& terminal) {
    // Called before the plan is built, so the catalog is read only after it returns.
    expect_terminal_tables(terminal);
    UpgradePlan plan(terminal.catalog());
    // Every step is visited on every run; a step whose table or column already exists adds
    // nothing, so an up-to-date terminal yields an empty change list.
    for (const UpgradeStep& step : kSteps) {
        switch (step.kind) {
            case StepKind::CreateTable: plan.create(*step.table); break;
            case StepKind::TextColumn: plan.add_column(step.table_name, step.column, step.width); break;
            case StepKind::NumberColumn: plan.add_column(step.table_name, step.column, 0); break;
        }
    }
    // All changes are handed over in a single call after planning, so no DDL runs while the
    // remaining steps are still being decided.
    terminal.catalog().change(plan.changes());
}

// Runs the upgrade on the run's terminal connection.
void upgrade_terminal_schema(RunContext& context) { upgrade_terminal_schema(context.terminal); }

}  // namespace transfer
