// The run report as a monitor reads it: valid JSON whatever bytes the databases hold, every key once, times
// with their zone, terminal counts and row counts under names of their own, skipped categories with reasons.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "transfer/run/run_report.h"

namespace {

using nlohmann::json;
using transfer::CategoryRecord;
using transfer::RunFacts;
using transfer::RunRecord;
using transfer::TerminalRecord;

// Parses `text` and fails the test when any object holds a key twice (a plain parse would keep the last one).
json parse_without_duplicates(const std::string& text) {
    // One key set for each object still open, innermost last, so a key repeated in a nested object
    // is checked apart from its parents.
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == json::parse_event_t::object_end) open_objects.pop_back();
        if (event == json::parse_event_t::key) {
            // insert reports false when the innermost set already has the key, so a duplicate
            // fails the test and the parse goes on.
            EXPECT_TRUE(open_objects.back().insert(parsed.get<std::string>()).second) << "twice: " << parsed;
        }
        // Returning true keeps every value, so the caller gets the whole document.
        return true;
    };
    return json::parse(text, callback);
}

RunFacts facts() {
    RunFacts made;
    made.program = "zendrel-cli";
    made.version = "9.8.7";
    made.host = "head-office-1";
    made.key_mode = transfer::KeyMode::Barcode;
    made.parallel_terminals = 2;
    made.categories = {0, 3};
    // A non-zero exit status, so the report shows it is copied across as given and not taken as
    // zero.
    made.exit_status = 1;
    return made;
}

TerminalRecord terminal(int index, TerminalRecord::Status status, std::vector<CategoryRecord> categories,
                        std::string reason = {}) {
    TerminalRecord made;
    made.index = index;
    made.address = "127.0.0.1/305" + std::to_string(index);
    made.machine_number = "000" + std::to_string(index);
    made.status = status;
    made.seconds = 1.5;
    made.categories = std::move(categories);
    made.reason = std::move(reason);
    return made;
}

RunRecord two_terminals_and_a_skip() {
    RunRecord record;
    record.started_at = std::chrono::system_clock::now();
    // Ninety seconds apart, which the report gives back as seconds 90.0.
    record.ended_at = record.started_at + std::chrono::seconds(90);
    record.mode = transfer::TransferMode::Full;
    // Tallies are listed as sent, refused, skipped: terminal 1 sends 5, refuses 1 and skips 2,
    // terminal 2 sends 3, and terminal 3 is skipped with no categories.
    record.terminals = {
        terminal(1, TerminalRecord::Status::Finished,
                 {{0, {5, 1, 2}, {}}, {3, {}, "the access code did not match"}}),
        terminal(2, TerminalRecord::Status::Failed, {{0, {3, 0, 0}, {}}}, "connection lost"),
        terminal(3, TerminalRecord::Status::Skipped, {}),
    };
    return record;
}

TEST(RunReport, TotalsNameTerminalCountsRowCountsAndCategoryTurnsApart) {
    json report = parse_without_duplicates(transfer::run_report_text(facts(), two_terminals_and_a_skip()));
    // One terminal each finished, failed and skipped gives checked 3, with no interrupted
    // terminal.
    EXPECT_EQ(report["totals"]["terminals"],
              json({{"checked", 3}, {"finished", 1}, {"failed", 1}, {"interrupted", 0}, {"skipped", 1}}));
    // The sent rows add up as 5 plus 3 to 8; refused 1 and skipped 2 come from terminal 1 alone.
    EXPECT_EQ(report["totals"]["rows"],
              json({{"sent", 8}, {"refused", 1}, {"skipped", 2}, {"removed", 0}, {"consumed", 0}}));
    // Category 0 ran on terminals 1 and 2, giving done 2; terminal 1's category 3 is the one
    // skipped.
    EXPECT_EQ(report["totals"]["categories"], json({{"done", 2}, {"skipped", 1}}));
}

TEST(RunReport, SaysWhoRanWhatWhereAndHowItEnded) {
    json report = parse_without_duplicates(transfer::run_report_text(facts(), two_terminals_and_a_skip()));
    EXPECT_EQ(report["program"], "zendrel-cli");
    EXPECT_EQ(report["version"], "9.8.7");
    EXPECT_EQ(report["host"], "head-office-1");
    EXPECT_EQ(report["exit_status"], 1);
    // The record's purpose is never set here, and the report names it transfer.
    EXPECT_EQ(report["purpose"], "transfer");
    EXPECT_EQ(report["mode"], "full");
    EXPECT_EQ(report["key_mode"], "barcode");
    EXPECT_EQ(report["local"], false);
    EXPECT_EQ(report["parallel_terminals"], 2);
    EXPECT_EQ(report["categories"],
              json::parse(R"([{"category": 0, "caption": "商品資料"}, {"category": 3, "caption": "公用參數"}])"));
    // With no startup error given, the report has no error key at all.
    EXPECT_FALSE(report.contains("error"));
    EXPECT_DOUBLE_EQ(report["seconds"].get<double>(), 90.0);
    // Demands a numeric offset after the seconds, so a time without its zone, or one ending in Z,
    // does not match.
    const std::regex iso8601(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const char* key : {"started", "ended"})
        EXPECT_TRUE(std::regex_match(report[key].get<std::string>(), iso8601)) << report[key];
}

TEST(RunReport, EveryCategoryOfATerminalSaysWhetherItRanOrWhyItWasSkipped) {
    json report = parse_without_duplicates(transfer::run_report_text(facts(), two_terminals_and_a_skip()));
    const json& first = report["terminals"][0];
    EXPECT_EQ(first["status"], "finished");
    // A skipped category still carries its reason and a rows object of zeros, so a reader finds
    // the same keys on every entry.
    EXPECT_EQ(first["categories"], json::parse(R"([
        {"category": 0, "caption": "商品資料", "status": "done", "rows": {"sent": 5, "refused": 1, "skipped": 2, "removed": 0, "consumed": 0}},
        {"category": 3, "caption": "公用參數", "status": "skipped", "reason": "the access code did not match",
         "rows": {"sent": 0, "refused": 0, "skipped": 0, "removed": 0, "consumed": 0}}])"));
    EXPECT_EQ(report["terminals"][1]["reason"], "connection lost");
    // A skipped terminal has an empty categories array, not a missing key.
    EXPECT_EQ(report["terminals"][2]["categories"], json::array());
}

TEST(RunReport, AVerificationNamesEachTableThatDiffersWithSampleKeys) {
    RunRecord record = two_terminals_and_a_skip();
    record.purpose = transfer::RunPurpose::Verify;
    transfer::TableDifferences products;
    products.category = 0;
    products.table = "LOC_PDC";
    products.rows_compared = 12;
    products.different = 1;
    // Only this table sets extras_possible, and only its entry in the report gets an extra count
    // and an extra sample list.
    products.extras_possible = true;
    products.different_keys = {"P001/4710001"};
    transfer::TableDifferences machines;
    machines.category = 9;
    machines.table = "MCH_ITEM";
    machines.rows_compared = 3;
    machines.duplicate = 1;
    machines.duplicate_keys = {"0001"};
    transfer::TableDifferences any_choice;
    any_choice.category = 8;
    any_choice.table = "PTSALE";
    // A table that was not compared shows compared 0 and the reason, and it still lists the stale
    // rows found.
    any_choice.not_compared_because = "a full transfer keeps this table when the head office has no current bill";
    any_choice.stale = 2;
    any_choice.stale_keys = {"B7/1", "B7/2"};
    record.terminals[0].differences = {products, machines, any_choice};

    json report = parse_without_duplicates(transfer::run_report_text(facts(), record));
    EXPECT_EQ(report["purpose"], "verify");
    // Every entry is in_sync false, whether rows differ, repeat, are stale or were not compared.
    EXPECT_EQ(report["terminals"][0]["differences"], json::parse(R"([
        {"category": 0, "table": "LOC_PDC", "in_sync": false, "compared": 12, "missing": 0, "different": 1,
         "duplicate": 0, "extra": 0, "stale": 0,
         "samples": {"missing": [], "different": ["P001/4710001"], "duplicate": [], "extra": [], "stale": []}},
        {"category": 9, "table": "MCH_ITEM", "in_sync": false, "compared": 3, "missing": 0, "different": 0,
         "duplicate": 1, "stale": 0, "samples": {"missing": [], "different": [], "duplicate": ["0001"], "stale": []}},
        {"category": 8, "table": "PTSALE", "in_sync": false, "compared": 0, "missing": 0, "different": 0,
         "duplicate": 0, "not_compared": "a full transfer keeps this table when the head office has no current bill",
         "stale": 2, "samples": {"missing": [], "different": [], "duplicate": [], "stale": ["B7/1", "B7/2"]}}])"));
    // A terminal without differences reports an empty array, not a missing key.
    EXPECT_EQ(report["terminals"][2]["differences"], json::array());
}

// Whatever the databases hold, the report parses: bytes that are no UTF-8 become U+FFFD, control characters
// and quotes are escaped.
struct TextCase {
    const char* name;
    std::string raw;
    // The text expected once the report is parsed again, which for bytes that are not UTF-8
    // differs from raw.
    std::string read_back;
};

class ReportText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReportText, AlwaysMakesValidJson) {
    RunRecord record = two_terminals_and_a_skip();
    // The same raw text goes into a terminal's address, its reason and the startup error, so every
    // place free text reaches is checked.
    record.terminals[1].address = GetParam().raw;
    record.terminals[1].reason = GetParam().raw;
    RunFacts with_error = facts();
    with_error.startup_error = GetParam().raw;
    json report = parse_without_duplicates(transfer::run_report_text(with_error, record));
    EXPECT_EQ(report["terminals"][1]["address"], GetParam().read_back);
    EXPECT_EQ(report["terminals"][1]["reason"], GetParam().read_back);
    EXPECT_EQ(report["error"], GetParam().read_back);
}

// The control-character case is built with an explicit length of six so its last byte is kept; the
// name lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportText,
    ::testing::Values(TextCase{"Chinese", "門市 一號", "門市 一號"},
                      TextCase{"UndecodedBig5", "\xaa\xf9\xa5\x78", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
                      TextCase{"CutMultiByte", std::string("ab\xe9\x96"), "ab\xef\xbf\xbd"},
                      TextCase{"QuotesAndBackslash", "say \"no\" \\ here", "say \"no\" \\ here"},
                      TextCase{"ControlCharacters", std::string("a\nb\tc\x01", 6), std::string("a\nb\tc\x01", 6)}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

}  // namespace
