/*
 * Publishes a running process's terminals in flight as a JSON file named by its pid, and reads
 * such files back from other processes. Progress callbacks only change the in-flight map under the
 * mutex and set dirty_. A writer thread started by the constructor copies the map, writes it
 * outside the lock, then rests. The destructor stops that thread and deletes the file, and
 * read_live_runs() lists the files whose process still exists.
 */
#include "app/core/live_state.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "transfer/shared/clock.h"

namespace core {
namespace {

constexpr auto kRewriteEvery = std::chrono::milliseconds(200);

// Signal 0 only tests whether the process exists; EPERM means it exists under another user. A pid
// of 0 or below is refused because kill() would then address a process group.
bool process_lives(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

LiveStateFile::LiveStateFile(std::filesystem::path state_dir, std::string program, std::string purpose)
    : path_(state_dir / (kLiveStatePrefix + std::to_string(::getpid()) + ".json")),
      program_(std::move(program)),
      purpose_(std::move(purpose)),
      started_(transfer::iso8601_text(std::chrono::system_clock::now())) {
    // The file exists from construction on, listing no terminals, before the writer thread runs.
    write({});
    // The thread is started in the body, after every member it uses is initialized.
    writer_ = std::thread([this] { keep_written(); });
}

LiveStateFile::~LiveStateFile() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closing_ = true;
    }
    changed_.notify_one();
    writer_.join();
    std::error_code ignored;
    // Removal errors are ignored, so a file that is already gone does not stop the destructor;
    // changes still pending at closing are not written.
    std::filesystem::remove(path_, ignored);
}

void LiveStateFile::mark_changed() {
    // Notifies only on the first change since the last write; later changes made before that write
    // go out in the same copy.
    if (dirty_) return;  // the writer is woken already
    dirty_ = true;
    changed_.notify_one();
}

void LiveStateFile::turn_started(int index, const std::string& address, const std::string& machine_number) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A new turn starts with category -1 and 0 rows until a category begins.
    in_flight_[index] = {machine_number, address, -1, 0, transfer::iso8601_text(std::chrono::system_clock::now())};
    mark_changed();
}

void LiveStateFile::category_started(int index, int category) {
    std::lock_guard<std::mutex> guard(mutex_);
    in_flight_[index].category = category;
    in_flight_[index].step_started = transfer::iso8601_text(std::chrono::system_clock::now());
    mark_changed();
}

void LiveStateFile::category_ended(int index, int, const transfer::RowTally& rows) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only sent rows are counted; refused and skipped rows are not shown.
    in_flight_[index].rows += rows.sent;
    mark_changed();
}

void LiveStateFile::turn_ended(int index) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A finished turn drops out of the file at the next write.
    in_flight_.erase(index);
    mark_changed();
}

// Waits for a change, writes what the run looks like then, and rests 200 ms before the next: the changes of a
// round of many turns go out together.
void LiveStateFile::keep_written() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return dirty_ || closing_; });
        if (closing_) return;
        dirty_ = false;
        // The map is copied under the lock and written without it, so turns are not held up by
        // file I/O.
        std::map<int, TerminalInFlight> in_flight = in_flight_;
        lock.unlock();
        write(in_flight);
        lock.lock();
        // Only closing cuts the rest short; changes made during it set dirty_ and are picked up on
        // the next loop without waiting.
        changed_.wait_for(lock, kRewriteEvery, [this] { return closing_; });
        if (closing_) return;
    }
}

void LiveStateFile::write(const std::map<int, TerminalInFlight>& in_flight) const {
    nlohmann::json terminals = nlohmann::json::array();
    for (const auto& [index, terminal] : in_flight)
        terminals.push_back({{"machine_number", terminal.machine_number},
                             {"address", terminal.address},
                             {"category", terminal.category},
                             {"rows", terminal.rows},
                             {"step_started", terminal.step_started}});
    nlohmann::json state = {{"pid", static_cast<long>(::getpid())},
                            {"program", program_},
                            {"purpose", purpose_},
                            {"started", started_},
                            {"terminals", terminals}};
    std::filesystem::path fresh = path_;
    fresh += ".new";
    std::ofstream out(fresh, std::ios::trunc);
    // Bytes that are not valid UTF-8 become replacement characters instead of raising an
    // exception.
    out << state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.close();
    std::error_code ignored;
    // The rename happens only when the write succeeded, so a failed write leaves the previous file
    // in place.
    if (out) std::filesystem::rename(fresh, path_, ignored);
}

std::vector<LiveRun> read_live_runs(const std::filesystem::path& state_dir) {
    std::vector<LiveRun> runs;
    std::error_code error;
    // A missing or unreadable folder ends the loop with the error code set, giving no runs.
    for (const auto& entry : std::filesystem::directory_iterator(state_dir, error)) {
        std::string name = entry.path().filename().string();
        // A "<name>.json.new" file has the extension ".new" and is skipped.
        if (name.rfind(kLiveStatePrefix, 0) != 0 || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // Parsing without exceptions yields a discarded value for bad text, which is not an object
        // and so is skipped.
        nlohmann::json state = nlohmann::json::parse(text.str(), nullptr, false);
        if (!state.is_object()) continue;
        LiveRun run;
        run.pid = state.value("pid", 0L);
        // A run that was killed leaves its file behind; only a living process still runs.
        if (!process_lives(run.pid)) continue;
        run.program = state.value("program", "");
        run.purpose = state.value("purpose", "");
        run.started = state.value("started", "");
        for (const auto& terminal : state.value("terminals", nlohmann::json::array()))
            run.terminals.push_back({terminal.value("machine_number", ""), terminal.value("address", ""),
                                     terminal.value("category", -1), terminal.value("rows", 0),
                                     terminal.value("step_started", "")});
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace core
