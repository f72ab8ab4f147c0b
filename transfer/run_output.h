#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace transfer {

/// 0 full transfer, 1 changes-only transfer: item indexes of the transfer-mode radio group.
enum class TransferMode { Full = 0, Changes = 1 };
/// How a terminal product row is matched: 0 product number, 1 barcode, 2 both.
enum class KeyMode { ProductNumber = 0, Barcode = 1, Both = 2 };

/// One terminal of the terminal list. Texts are database bytes (database text encoding).
struct TerminalEntry {
    std::string address;         ///< database server address, e.g. "192.168.1.21" or "127.0.0.1/3051"
    std::string machine_number;  ///< head-office key of the terminal's own data
    std::string item_text;       ///< what the terminal list shows; the text before its first comma is the store code
};

struct TerminalRecord;

/// What one category did on one terminal: rows written, rows the terminal refused, rows left out on purpose,
/// terminal rows removed, head-office queue entries consumed. A dry run counts what the transfer would do.
struct RowTally {
    int sent = 0;
    int refused = 0;
    int skipped = 0;
    int removed = 0;
    int consumed = 0;
};

/// Where a terminal's turn stands while the run waits on it: still being reached (with the whole seconds waited
/// so far against the connect timeout), or connected and being fed.
struct TurnProgress {
    enum class Phase { Connecting, Sending };
    Phase phase = Phase::Connecting;
    int index = 0;           ///< the terminal's position in the terminal list
    int waited_seconds = 0;  ///< Connecting: seconds waited so far
    int limit_seconds = 0;   ///< Connecting: the connect timeout (0: none)
};

/// Everything a transfer run reads from and writes to whoever started it: the run's output. The window, the
/// headless entry and the tests implement it. Options are read at the moment the run needs them.
class RunOutput {
public:
    virtual ~RunOutput() = default;

    /// Number of terminals in the terminal list.
    virtual int terminal_count() const = 0;
    /// Terminal i of the terminal list.
    virtual TerminalEntry terminal(int index) const = 0;
    /// Whether terminal i is checked now.
    virtual bool terminal_checked(int index) const = 0;
    /// Whether data category k (a number of the category table) is checked now.
    virtual bool category_checked(int category) const = 0;
    /// Current transfer mode.
    virtual TransferMode transfer_mode() const = 0;
    /// Current product key mode.
    virtual KeyMode key_mode() const = 0;
    /// Text of the terminal database path box (database bytes).
    virtual std::string terminal_database_path() const = 0;
    /// Text of the access-code box (database bytes).
    virtual std::string access_code() const = 0;
    /// True when started with "a" / "-a": the tool feeds its own terminal and ends after the run.
    virtual bool local_automatic() const = 0;

    /// Appends one line (UTF-8) to the activity log.
    virtual void log(const std::string& line) = 0;
    /// Sets the progress gauge's maximum (its minimum is always 0).
    virtual void set_progress_maximum(int maximum) = 0;
    /// Sets the progress gauge's value.
    virtual void set_progress(int value) = 0;
    /// Shows the completion message (UTF-8) and returns when the operator has confirmed it.
    virtual void show_completion(const std::string& text) = 0;
    /// Ends the program after a local automatic run.
    virtual void end_program() = 0;
    /// The detail channel: why a terminal's turn ended, why a row got its data-error line, why something was
    /// left out (UTF-8, one line, control characters escaped). The activity log keeps its fixed lines; this goes
    /// beside it (standard error, a log file) for whoever has to fix the cause. Secrets never appear here.
    virtual void report_detail(const std::string& line) { (void)line; }
    /// A pause the run must make (the member queue's settling time); a window keeps repainting meanwhile.
    virtual void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
    /// Called as a terminal's turn starts to connect, every second while the connection is awaited, and once it
    /// stands: an operator sees which terminal the run waits for and for how long. From the output's thread.
    virtual void turn_progress(const TurnProgress& progress) { (void)progress; }
    /// Called once for every checked terminal, in list order, when its lines are in the log: what became of it.
    virtual void terminal_done(const TerminalRecord& record) { (void)record; }
    /// Called after each data category of a terminal's turn that returned normally, with what it did.
    virtual void category_done(int category, const RowTally& tally) {
        (void)category;
        (void)tally;
    }
};

}  // namespace transfer
