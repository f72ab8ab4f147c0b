#pragma once

// A fresh head office and an upgraded terminal for every test, with the run context a category gets: "given
// these head-office rows and this terminal content, after the category the terminal holds these rows".

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"

namespace zendrel_test {

using Rows = std::vector<std::vector<std::string>>;

inline constexpr const char* kAddress = "127.0.0.1/3051";
inline constexpr const char* kMachine = "M01";
inline constexpr const char* kStore = "S01";

class CategoryTest : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    std::unique_ptr<transfer::Connection> terminal = terminal_db.connect();
    RecordingOutput output;
    transfer::RunSettings settings = test_run_settings();
    transfer::RunContext context{0, kAddress, kMachine, kStore, true, *head_office, *terminal, output, settings};

    void SetUp() override { transfer::upgrade_terminal_schema(*terminal); }

    /// All rows of a query as text ("<null>" for NULL), sorted, so assertions do not depend on the order the
    /// server picks.
    static Rows sorted(transfer::Connection& connection, const std::string& sql) { return sorted_rows(connection, sql); }

    /// "<null>" stands for NULL in the tables of cases.
    static transfer::Value text_or_null(const std::string& text) {
        return text == "<null>" ? transfer::Value() : transfer::Value(text);
    }

    /// Inserts one row: `columns` like "A, B, C", values in the same order ("<null>" for NULL).
    static void insert(transfer::Connection& connection, const std::string& table, const std::string& columns,
                       const std::vector<std::string>& values) {
        std::string markers;
        transfer::Params params;
        for (size_t i = 0; i < values.size(); ++i) {
            markers += (i ? ",:V" : ":V") + std::to_string(i);
            params.emplace_back("V" + std::to_string(i), text_or_null(values[i]));
        }
        connection.execute("INSERT INTO " + table + " (" + columns + ") VALUES (" + markers + ")", params);
    }

    /// Runs one category transfer in `mode`, as the driver would (fresh tally).
    void run_category(void (*transfer)(transfer::RunContext&), transfer::TransferMode mode) {
        output.mode = mode;
        context.tally = {};
        context.skipped_because.clear();
        transfer(context);
    }
};

}  // namespace zendrel_test
