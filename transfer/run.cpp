#include "transfer/run.h"

#include <ctime>

#include "transfer/merchandise/merchandise.h"
#include "transfer/schema_upgrade.h"

namespace transfer {
namespace {

// Categories whose transfers are not built yet: their step exists so the order is fixed from the start.
void not_built_yet(RunContext&) {}

std::string clock_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

std::string store_code_of(const std::string& item_text) { return item_text.substr(0, item_text.find(',')); }

}  // namespace

const std::vector<TransferStep>& transfer_steps() {
    static const std::vector<TransferStep> steps = {
        {0, merchandise::send_products},         // 商品資料: classification, then product master
        {1, not_built_yet},                      // 人員資料
        {2, not_built_yet},                      // 班別資料
        {3, not_built_yet},                      // 公用參數
        {4, not_built_yet},                      // 發票字軌
        {5, merchandise::send_bundle_sales},     // 組銷資料
        {6, not_built_yet},                      // 販促資料
        {7, not_built_yet},                      // 會員資料
        {kAlwaysRuns, not_built_yet},            // member class product discounts, for every terminal
        {8, not_built_yet},                      // 任選促銷
        {9, not_built_yet},                      // 機台資料
        {10, merchandise::send_keyboard_layout}, // KEYBOARD
        {11, not_built_yet},                     // 會員折扣
        {12, not_built_yet},                     // 點數設定(贈品)
        {13, not_built_yet},                     // 合購促銷
        {14, not_built_yet},                     // 儲值停卡
    };
    return steps;
}

Transfer::Transfer(Connection& head_office, TerminalLogin login, Console& console,
                   const std::vector<TransferStep>& steps)
    : head_office_(head_office), login_(std::move(login)), console_(console), steps_(steps) {}

Transfer::~Transfer() = default;

void Transfer::run() {
    console_.log(clock_text() + "..START");
    int count = console_.terminal_count();
    // One flag per terminal position, however many terminals the list holds.
    connected_.assign(static_cast<size_t>(count), false);
    failed_terminals_ = 0;
    for (int i = 0; i < count; ++i) {
        if (console_.terminal_checked(i)) run_terminal(i);
    }
    if (console_.local_automatic())
        console_.end_program();
    else
        console_.show_completion("資料傳送完成...!");
}

void Transfer::run_terminal(int index) {
    TerminalEntry entry = console_.terminal(index);
    TextCodec codec(login_.text_encoding);
    std::string address_text = codec.to_utf8(entry.address);
    try {
        connected_[static_cast<size_t>(index)] = false;
        terminal_.reset();
        ConnectionSettings settings;
        settings.database = entry.address + ":" + console_.terminal_database_path();
        settings.user = login_.user;
        settings.password = login_.password;
        settings.role = login_.role;
        settings.sql_dialect = 3;
        settings.connect_timeout_seconds = login_.connect_timeout_seconds;
        settings.text_encoding = login_.text_encoding;
        terminal_ = std::make_unique<Connection>(settings);
        console_.log(address_text + " 連線正常...!");
        connected_[static_cast<size_t>(index)] = true;

        RunContext context{index,
                           entry.address,
                           entry.machine_number,
                           store_code_of(entry.item_text),
                           true,
                           head_office_,
                           *terminal_,
                           console_};
        upgrade_terminal_schema(context);
        for (const TransferStep& step : steps_) {
            if (step.category == kAlwaysRuns || console_.category_checked(step.category)) step.transfer(context);
        }
        console_.log(address_text + " 傳送完成...!");
        console_.log(clock_text() + "..END");
    } catch (const std::exception& error) {
        // Whatever stopped this terminal costs this terminal only; the next one still gets its turn.
        ++failed_terminals_;
        console_.log(address_text + "  Connect Error...!");
        console_.report_failure(address_text + ": " + codec.to_utf8(error.what()));
    }
}

}  // namespace transfer
