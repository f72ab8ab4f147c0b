#pragma once

#include <string>
#include <string_view>

#include "transfer/console.h"
#include "transfer/database/connection.h"

namespace transfer {

/// What the schema upgrade and every category transfer get for the current terminal.
struct RunContext {
    int terminal_index = 0;
    std::string address;         ///< database bytes; also the first word of the terminal's log lines
    std::string machine_number;  ///< database bytes
    std::string store_code;      ///< item text before its first comma
    bool connected = false;      ///< set once the terminal connection is open and announced
    Connection& head_office;
    Connection& terminal;
    Console& console;

    /// Appends `text` (UTF-8) after the terminal's address: "192.168.1.21 商品分類傳送中...!".
    void log_terminal(std::string_view text) const {
        console.log(terminal.codec().to_utf8(address) + std::string(text));
    }
    /// The line of a failed guarded row: its key directly followed by "Data Error...!".
    void log_data_error(std::string_view key) const {
        console.log(terminal.codec().to_utf8(key) + "Data Error...!");
    }
    /// Progress gauge: maximum of the current head-office result (minimum 0).
    void progress_maximum(int maximum) const { console.set_progress_maximum(maximum); }
    /// Progress gauge: position of the current row, from 1.
    void progress(int value) const { console.set_progress(value); }
};

}  // namespace transfer
