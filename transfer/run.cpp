#include "transfer/run.h"

#include "transfer/database/database_error.h"
#include "transfer/schema_upgrade.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/printable.h"

namespace transfer {
namespace {

std::string store_code_of(const std::string& item_text) { return item_text.substr(0, item_text.find(',')); }

bool is_connection_loss(const std::exception& error) {
    auto* database_error = dynamic_cast<const DatabaseError*>(&error);
    return database_error && database_error->category() == DatabaseError::Category::ConnectionLost;
}

}  // namespace

const std::vector<TransferStep>& transfer_steps() {
    static const std::vector<TransferStep> steps = [] {
        std::vector<TransferStep> made;
        for (const CategoryEntry& category : category_table()) {
            made.push_back({category.number, category.transfer});
            if (category.number == kEveryTerminalStepAfter) made.push_back({kAlwaysRuns, every_terminal_step()});
        }
        return made;
    }();
    return steps;
}

Transfer::Transfer(Connection& head_office, RunSettings settings, Console& console,
                   const std::vector<TransferStep>& steps)
    : head_office_(head_office), settings_(std::move(settings)), console_(console), steps_(steps) {}

Transfer::~Transfer() = default;

void Transfer::run() {
    console_.log(clock_text() + "..START");
    int count = console_.terminal_count();
    // One flag per terminal position, however many terminals the list holds.
    connected_.assign(static_cast<size_t>(count), false);
    failed_terminals_ = 0;
    head_office_lost_ = false;
    for (int i = 0; i < count && !head_office_lost_; ++i) {
        if (console_.terminal_checked(i)) run_terminal(i);
    }
    if (console_.local_automatic())
        console_.end_program();
    else
        console_.show_completion("資料傳送完成...!");
}

void Transfer::run_terminal(int index) {
    TerminalEntry entry = console_.terminal(index);
    const TextCodec& codec = head_office_.codec();
    std::string address_text = printable(codec.to_utf8(entry.address));
    try {
        connected_[static_cast<size_t>(index)] = false;
        terminal_.reset();
        ConnectionSettings connection = settings_.terminal;
        connection.database = entry.address + ":" + console_.terminal_database_path();
        terminal_ = std::make_unique<Connection>(connection);
        console_.log(address_text + " 連線正常...!");
        connected_[static_cast<size_t>(index)] = true;

        RunContext context{index,     entry.address, entry.machine_number, store_code_of(entry.item_text), true,
                           head_office_, *terminal_,   console_,             settings_};
        upgrade_terminal_schema(context);
        for (const TransferStep& step : steps_) {
            if (step.category != kAlwaysRuns && !console_.category_checked(step.category)) continue;
            context.tally = {};
            step.transfer(context);
            if (step.category != kAlwaysRuns) console_.category_done(step.category, context.tally);
        }
        console_.log(address_text + " 傳送完成...!");
        console_.log(clock_text() + "..END");
    } catch (const std::exception& error) {
        // Whatever stopped this terminal costs this terminal only; the next one still gets its turn.
        ++failed_terminals_;
        console_.log(address_text + "  Connect Error...!");
        console_.report_detail(address_text + ": " + printable(codec.to_utf8(error.what())));
        // Without the head office no later terminal can be fed; worse, each would be emptied before the first
        // head-office read failed. The run ends here.
        if (is_connection_loss(error) && !head_office_.ping()) {
            head_office_lost_ = true;
            console_.report_detail("The head-office database connection was lost (" + printable(head_office_.database()) +
                                   "); the run stopped and the remaining terminals were not touched. Check the "
                                   "head-office server and run again.");
        }
    }
}

}  // namespace transfer
