#pragma once

// A head office and an upgraded terminal, fresh for every test, with helpers for promotion bills (a master
// row and its lines), their change queues and the dates around today.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/database/connection.h"
#include "transfer/promotions/promotions.h"
#include "transfer/run_context.h"

namespace promotions_test {

using zendrel_test::kAddress;
using zendrel_test::kMachine;
using zendrel_test::kStore;
using Rows = zendrel_test::Rows;
using Fields = std::vector<std::pair<std::string, std::string>>;
using CategoryFunction = void (*)(transfer::RunContext&);

/// "Big5" bytes of 綠茶 and 促銷: the databases hold text in the chain's code page.
inline const std::string kGreenTea = "\xBA\xF1\xAF\xF9";
inline const std::string kPromotion = "\xAB\x50\xBE\x50";

/// The local date `offset` days from today, "YYYY/MM/DD" like the databases hold it.
inline std::string day(int offset) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday += offset;
    local.tm_hour = 12;  // clear of any daylight-saving jump
    std::mktime(&local);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &local);
    return text;
}

/// A output whose progress calls can act in the middle of a transfer (add a queue entry, stop a server).
class HookedOutput : public zendrel_test::RecordingOutput {
  public:
    std::function<void(int)> on_progress;
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        if (on_progress) on_progress(value);
    }
};

/// Where one promotion category keeps its bills and what it does with them.
struct BillCategory {
    const char* name;
    CategoryFunction transfer;
    const char* master;
    const char* lines;
    const char* queue;  ///< nullptr: no change queue
    const char* terminal_table;
    Fields sendable_master = {};  ///< what a bill needs to be sent beyond its number and dates
    Fields sendable_line = {};    ///< what a line needs to be sent beyond its bill and TEMPPRODID
    bool creates_table = false;   ///< creates its terminal table when missing, in both modes
};

inline const BillCategory kItemPromotions{.name = "Promotions",
                                          .transfer = transfer::promotions::send_promotions,
                                          .master = "PSALE_MASTER",
                                          .lines = "PSALE_SUB",
                                          .queue = "PSALE_TEMP",
                                          .terminal_table = "PROMOTION",
                                          .sendable_master = {{"BILL_TYPE", "1"}},
                                          .sendable_line = {{"STOP_SALE", "N"}},
                                          .creates_table = true};
inline const BillCategory kAnyChoice{.name = "AnyChoice",
                                     .transfer = transfer::promotions::send_any_choice_promotions,
                                     .master = "PTSALE_MASTER",
                                     .lines = "PTSALE_SUB",
                                     .queue = "PTSALE_TEMP",
                                     .terminal_table = "PTSALE"};
inline const BillCategory kGifts{.name = "Gifts",
                                 .transfer = transfer::promotions::send_points_and_gifts,
                                 .master = "GSALE_MASTER",
                                 .lines = "GSALE_SUB",
                                 .queue = "GSALE_TEMP",
                                 .terminal_table = "GPROMOTION",
                                 .sendable_master = {{"BILL_TYPE", "1"}},
                                 .creates_table = true};
inline const BillCategory kCombinedPurchase{
    .name = "CombinedPurchase",
    .transfer = transfer::promotions::send_combined_purchase_promotions,
    .master = "PGPROMOTION_MASTER",
    .lines = "PGPROMOTION_SUB",
    .queue = nullptr,
    .terminal_table = "PGPROMOTION"};

inline std::string category_name(const ::testing::TestParamInfo<BillCategory>& info) {
    return info.param.name;
}
/// Test names and messages show the category's name rather than its bytes.
inline void PrintTo(const BillCategory& category, std::ostream* out) { *out << category.name; }

class PromotionTest : public zendrel_test::CategoryTest {
  protected:
    /// Inserts one row given as column/value pairs ("<null>" for NULL).
    static void put(transfer::Connection& connection, const std::string& table, const Fields& fields) {
        std::string columns;
        std::vector<std::string> values;
        for (const auto& [column, value] : fields) {
            columns += (columns.empty() ? "" : ", ") + column;
            values.push_back(value);
        }
        insert(connection, table, columns, values);
    }

    /// `first` with `more` added; a field of `more` replaces the one of the same name in `first`.
    static Fields joined(Fields first, const Fields& more) {
        for (const auto& field : more) {
            auto same = std::find_if(first.begin(), first.end(),
                                     [&](const auto& f) { return f.first == field.first; });
            if (same != first.end())
                same->second = field.second;
            else
                first.push_back(field);
        }
        return first;
    }

    /// A bill of `category` valid from `first` to `last`, sendable unless `extra` says otherwise.
    void add_bill(const BillCategory& category, const std::string& bill, const std::string& first,
                  const std::string& last, const Fields& extra = {}) {
        put(*head_office, category.master,
            joined(joined({{"MASTERBILLID", bill}, {"INI_DATE", first}, {"END_DATE", last}},
                          category.sendable_master),
                   extra));
    }

    /// A line of `bill`; its PROD_ID is "<bill>/<temp>" unless `extra` names one.
    void add_line(const BillCategory& category, const std::string& bill, const std::string& temp,
                  const Fields& extra = {}) {
        Fields fields = {{"MASTERBILLID", bill}, {"TEMPPRODID", temp}, {"PROD_ID", bill + "/" + temp}};
        put(*head_office, category.lines, joined(joined(fields, category.sendable_line), extra));
    }

    /// A current bill with one line per temp key.
    void add_current_bill(const BillCategory& category, const std::string& bill,
                          const std::vector<std::string>& temps) {
        add_bill(category, bill, day(-1), day(1));
        for (const std::string& temp : temps) add_line(category, bill, temp);
    }

    /// A row of a terminal bill table as an earlier transfer left it.
    void add_terminal_line(const BillCategory& category, const std::string& bill, const std::string& temp,
                           const std::string& product = "old", const Fields& extra = {}) {
        put(*terminal, category.terminal_table,
            joined({{"MASTERBILLID", bill}, {"TEMPPRODID", temp}, {"PROD_ID", product}}, extra));
    }

    /// A check on the terminal table that makes the terminal refuse the rows that fail `condition`.
    void refuse_on_terminal(const BillCategory& category, const std::string& condition) {
        terminal->execute(std::string("ALTER TABLE ") + category.terminal_table +
                          " ADD CONSTRAINT TEST_REFUSAL CHECK (" + condition + ")");
    }

    void queue(const char* table, const std::string& bill, const std::string& state,
               const std::string& mark = "<null>", const std::string& machine = kMachine) {
        put(*head_office, table,
            {{"MCH_NO", machine}, {"MASTERBILLID", bill}, {"STATE", state}, {"TRAN_CODE", mark}});
    }

    /// MCH_NO, MASTERBILLID, STATE, TRAN_CODE of every queue entry, sorted.
    Rows queue_entries(const char* table) {
        return sorted(*head_office,
                      std::string("SELECT MCH_NO, MASTERBILLID, STATE, TRAN_CODE FROM ") + table);
    }

    /// MASTERBILLID, TEMPPRODID, PROD_ID of every terminal row, sorted.
    Rows terminal_lines(const BillCategory& category) {
        return sorted(*terminal, std::string("SELECT MASTERBILLID, TEMPPRODID, PROD_ID FROM ") +
                                     category.terminal_table);
    }

    /// The terminal tables the promotion categories create, made the way a first full transfer makes them.
    void create_promotion_tables() {
        run_category(transfer::promotions::send_promotions, transfer::TransferMode::Full);
        run_category(transfer::promotions::send_points_and_gifts, transfer::TransferMode::Full);
        output.lines.clear();
        output.details.clear();
        output.progress_maximum = output.progress_value = -1;
    }

    void run_full(const BillCategory& category) {
        run_category(category.transfer, transfer::TransferMode::Full);
    }
    void run_changes(const BillCategory& category) {
        run_category(category.transfer, transfer::TransferMode::Changes);
    }

    /// The activity log line "<address><text>".
    static std::string line(const std::string& text) { return std::string(kAddress) + text; }
};

}  // namespace promotions_test
