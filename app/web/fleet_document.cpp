/*
 * Builds the JSON documents the console's pages read: the fleet overview, one terminal's detail,
 * the run list and the catalogue of categories and queues. They draw on the fleet snapshot and on
 * the history files under the state directory, and share helpers so a terminal looks the same on
 * the fleet page and its own. The terminal page adds verification samples, turns and activity, and
 * lookups go by machine number text.
 */
#include "app/web/fleet_document.h"

#include "app/core/live_state.h"
#include "app/core/run_reports.h"
#include "transfer/category_table.h"
#include "transfer/database/text_util.h"
#include "transfer/watch/queue_backlog.h"

namespace web {
namespace {

// Caps on what pages list: turns of one terminal, runs on the runs page, and runs whose activity
// lines the terminal page shows.
constexpr int kTurnsShown = 50;
constexpr int kRunsShown = 100;
constexpr int kActivityRuns = 5;

nlohmann::json parsed(const std::string& text) {
    // Parsed without exceptions: a stored text that is not JSON comes back as null, so one damaged
    // column shows as null instead of failing the whole document.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    return json.is_discarded() ? nlohmann::json() : json;
}

// A turn as the pages show it; the rows per category only where one terminal's turns are listed.
nlohmann::json turn_json(const core::HistoryTurn& turn, bool with_categories) {
    nlohmann::json json = {{"started", turn.run_started}, {"ended", turn.run_ended}, {"mode", turn.mode},
                           {"status", turn.status},       {"sent", turn.sent},      {"refused", turn.refused},
                           {"skipped", turn.skipped},     {"seconds", turn.seconds}};
    if (with_categories) json["categories"] = parsed(turn.categories);
    if (!turn.reason.empty()) json["reason"] = turn.reason;
    return json;
}

nlohmann::json optional_turn(const std::optional<core::HistoryTurn>& turn) {
    // A missing turn is null, so the key is always present.
    return turn ? turn_json(*turn, false) : nlohmann::json();
}

// The states an operator acts on come first: a failing till, then one whose last verification found it holding
// other data than the head office (a transfer since then may not have mended it: only a verification says so).
std::string state_of(const core::TerminalStatus& status, bool backlog_known, const core::HistoryVerification* verified) {
    // The order settles which state wins when several hold: a till with a recorded last failure is
    // "failing" even if its verification also found differences. "not_compared" is given only to a
    // fed till without either while the backlog could not be read.
    if (status.history.last_failure) return "failing";
    if (verified && !verified->in_sync) return "out_of_sync";
    if (!status.history.last_finished) return "never_fed";
    if (!backlog_known) return "not_compared";
    return status.waiting() > 0 ? "changes_waiting" : "in_sync";
}

nlohmann::json verification_json(const core::HistoryVerification& verification, bool with_samples) {
    nlohmann::json tables = nlohmann::json::array();
    nlohmann::json differences = parsed(verification.differences);
    // A differences text that is not a JSON array yields no tables.
    if (differences.is_array())
        for (auto& table : differences) {
            if (!with_samples) {
                // For the fleet page, a table lacking "in_sync" counts as in sync and is left out;
                // the rest lose their samples, keeping the document short.
                if (table.value("in_sync", true)) continue;
                table.erase("samples");
            }
            tables.push_back(std::move(table));
        }
    return {{"ended", verification.ended}, {"in_sync", verification.in_sync}, {"tables", tables}};
}

nlohmann::json terminal_json(const core::TerminalStatus& status, bool backlog_known,
                             const std::map<std::string, core::HistoryVerification>& verifications,
                             const std::map<std::string, core::TerminalInFlight>& in_flight) {
    nlohmann::json backlog = nlohmann::json::object();
    for (const transfer::ChangeQueue& queue : transfer::change_queues())
        backlog[queue.table] = status.backlog.in(queue.table);
    const std::string& item = status.item;
    auto verified = verifications.find(status.machine_number.text());
    const core::HistoryVerification* verification = verified != verifications.end() ? &verified->second : nullptr;
    nlohmann::json json = {{"machine_number", status.machine_number.text()},
                           {"address", status.address},
                           {"store", item.substr(0, item.find(','))},
                           {"name", item},
                           {"state", state_of(status, backlog_known, verification)},
                           {"last_finished", optional_turn(status.history.last_finished)},
                           {"last_failure", optional_turn(status.history.last_failure)},
                           {"waiting", status.waiting()},
                           {"backlog", backlog},
                           {"verification", nullptr},
                           {"in_flight", nullptr}};
    if (!status.host.empty()) json["host"] = status.host;
    if (verification) json["verification"] = verification_json(*verification, false);
    auto flying = in_flight.find(status.machine_number.text());
    if (flying != in_flight.end())
        json["in_flight"] = {{"category", flying->second.category},
                             {"rows", flying->second.rows},
                             {"step_started", flying->second.step_started}};
    return json;
}

std::map<std::string, core::TerminalInFlight> terminals_in_flight(const std::filesystem::path& state_dir) {
    std::map<std::string, core::TerminalInFlight> in_flight;
    for (const core::LiveRun& run : core::read_live_runs(state_dir))
        for (const core::TerminalInFlight& terminal : run.terminals) in_flight[terminal.machine_number] = terminal;
    return in_flight;
}

}  // namespace

nlohmann::json fleet_document(const FleetSnapshot& fleet, const FleetSource& source) {
    // Verifications and live runs are read once for all terminals, not once per terminal.
    const auto verifications = core::read_latest_verifications(source.state_dir());
    const auto in_flight = terminals_in_flight(source.state_dir());
    nlohmann::json terminals = nlohmann::json::array();
    int with_backlog = 0, waiting = 0;
    // The three reported states start at zero so the counts show them even when empty; other
    // states also gain entries through the increment below but are not reported.
    std::map<std::string, int> in_state = {{"failing", 0}, {"out_of_sync", 0}, {"never_fed", 0}};
    for (const core::TerminalStatus& status : fleet.statuses) {
        with_backlog += status.waiting() > 0 ? 1 : 0;
        waiting += status.waiting();
        nlohmann::json terminal = terminal_json(status, fleet.backlog_known, verifications, in_flight);
        ++in_state[terminal["state"].get<std::string>()];
        terminals.push_back(std::move(terminal));
    }
    nlohmann::json document = {
        {"counts", {{"terminals", fleet.statuses.size()}, {"failing", in_state["failing"]},
                    {"out_of_sync", in_state["out_of_sync"]}, {"never_fed", in_state["never_fed"]},
                    {"with_backlog", with_backlog}, {"waiting", waiting}, {"in_flight", in_flight.size()}}},
        {"terminals", terminals}};
    // The hosts list appears only for a clustered fleet; otherwise the key is absent.
    if (fleet.clustered) {
        nlohmann::json hosts = nlohmann::json::array();
        for (const auto& [host, tills] : fleet.hosts) hosts.push_back({{"name", host}, {"tills", tills}});
        document["hosts"] = hosts;
    }
    if (!fleet.problem.empty()) document["problem"] = fleet.problem;
    return document;
}

std::optional<nlohmann::json> terminal_document(FleetSource& source, const std::string& machine_number) {
    FleetSnapshot fleet = source.snapshot();
    for (const core::TerminalStatus& status : fleet.statuses) {
        // The first status the given text names is used; the history files are read only once one
        // is found.
        if (!status.machine_number.named_by(machine_number)) continue;
        const auto verifications = core::read_latest_verifications(source.state_dir());
        nlohmann::json document =
            terminal_json(status, fleet.backlog_known, verifications, terminals_in_flight(source.state_dir()));
        auto verified = verifications.find(status.machine_number.text());
        // Here the verification is replaced by the full one: every table with its samples, in sync
        // or not.
        if (verified != verifications.end()) document["verification"] = verification_json(verified->second, true);
        nlohmann::json turns = nlohmann::json::array(), failures = nlohmann::json::array();
        // Up to 50 turns, each with its per-category rows; failed ones are repeated in failures
        // without categories. When no status matches, the loop ends in nullopt.
        for (const core::HistoryTurn& turn : core::read_turns_of(source.state_dir(), status.machine_number.text(), kTurnsShown)) {
            turns.push_back(turn_json(turn, true));
            if (turn.status == "failed") failures.push_back(turn_json(turn, false));
        }
        document["turns"] = turns;
        document["failures"] = failures;
        // Activity is looked up by the terminal's address, not its machine number.
        document["activity"] = core::read_activity_of(source.state_dir(), status.address, kActivityRuns);
        if (!fleet.problem.empty()) document["problem"] = fleet.problem;
        return document;
    }
    return std::nullopt;
}

nlohmann::json runs_document(const std::filesystem::path& state_dir) {
    nlohmann::json runs = nlohmann::json::array();
    // At most 100 recorded runs, followed by the runs under way with each terminal they have in
    // flight.
    for (const core::HistoryRun& run : core::read_runs(state_dir, kRunsShown))
        runs.push_back({{"id", run.id},
                        {"started", run.started},
                        {"ended", run.ended},
                        {"purpose", run.purpose},
                        {"mode", run.mode},
                        {"program", run.program},
                        {"user", run.user},
                        {"exit_status", run.exit_status},
                        {"finished", run.finished},
                        {"failed", run.failed},
                        {"skipped", run.skipped}});
    nlohmann::json live = nlohmann::json::array();
    for (const core::LiveRun& run : core::read_live_runs(state_dir)) {
        nlohmann::json terminals = nlohmann::json::array();
        for (const core::TerminalInFlight& terminal : run.terminals)
            terminals.push_back({{"machine_number", terminal.machine_number},
                                 {"address", terminal.address},
                                 {"category", terminal.category},
                                 {"rows", terminal.rows},
                                 {"step_started", terminal.step_started}});
        live.push_back({{"pid", run.pid},
                        {"program", run.program},
                        {"purpose", run.purpose},
                        {"started", run.started},
                        {"terminals", terminals}});
    }
    return {{"runs", runs}, {"in_flight", live}};
}

nlohmann::json catalogue_document() {
    nlohmann::json categories = nlohmann::json::array();
    for (const transfer::CategoryEntry& category : transfer::category_table())
        categories.push_back({{"number", category.number}, {"caption", category.caption}});
    nlohmann::json queues = nlohmann::json::array();
    for (const transfer::ChangeQueue& queue : transfer::change_queues())
        queues.push_back({{"table", queue.table}, {"category", queue.category}});
    return {{"categories", categories}, {"queues", queues}};
}

}  // namespace web
