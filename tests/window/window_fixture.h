#pragma once

// What every window suite needs: a throwaway head office with a machine table, a terminal database, and a
// settings folder pointing at both, so the real start-up builds the real window against the test servers.

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/startup.h"
#include "app/window/FrmZendrel.h"
#include "tests/support/test_databases.h"
#include "transfer/database/text_codec.h"

namespace window_test {

/// Text in the databases' encoding (the settings' default, CP950).
inline std::string big5(const std::string& utf8) { return transfer::TextCodec("CP950").from_utf8(utf8); }

/// An address where no database server listens: connecting there fails at once.
inline std::string unreachable_address() { return "127.0.0.1/3059"; }

class TestBed {
public:
    zendrel_test::TestDatabase head_office{zendrel_test::Template::HeadOffice};
    zendrel_test::TestDatabase terminal_database{zendrel_test::Template::Terminal};

    TestBed() {
        write_file("dbxconnections.ini",
                   "[Kelvra]\r\n"
                   "Database=" + head_office.address() + ":" + head_office.path() + "\r\n"
                   "User_Name=SYSDBA\r\n"
                   "Password=" + zendrel_test::test_password() + "\r\n"
                   "\r\n"
                   "[Terminal]\r\n"
                   "User_Name=SYSDBA\r\n"
                   "Password=" + zendrel_test::test_password() + "\r\n");
        write_settings(terminal_database.path());
    }

    std::filesystem::path config_dir() const { return config_.path().toStdString(); }

    /// zendrel.ini with `pos_loc` (database bytes) as the terminal database path.
    void write_settings(const std::string& pos_loc) {
        write_file("zendrel.ini", "; zendrel test settings\r\n[default]\r\nPOS_LOC=" + pos_loc +
                                      "\r\n\r\n[options]\r\nConnectTimeout=5\r\n");
    }

    /// One row of the head-office machine table (texts in database bytes).
    void add_machine(const std::string& store_id, const std::string& address, const std::string& machine_number) {
        connection().execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES (:STORE_ID, :MCH_IP, :MCH_NO, :NAME)",
            {{"STORE_ID", store_id}, {"MCH_IP", address}, {"MCH_NO", machine_number}, {"NAME", "POS " + machine_number}});
    }

    void write_file(const std::string& name, const std::string& content) {
        std::ofstream out(config_dir() / name, std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string read_file(const std::string& name) const {
        std::ifstream in(config_dir() / name, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    /// The real start-up against this bed.
    core::Session start(core::AutomaticMode mode = core::AutomaticMode::Interactive) const {
        return core::start_session(config_dir(), mode);
    }

    /// A window on a fresh session whose completion message and program end are recorded, not shown.
    std::unique_ptr<TFormZendrel> window(core::AutomaticMode mode = core::AutomaticMode::Interactive) {
        auto form = std::make_unique<TFormZendrel>(start(mode));
        form->setCompletionHandler([this](const QString& text) { completions.push_back(text); });
        form->setEndHandler([this] { ++program_ends; });
        return form;
    }

    std::vector<QString> completions;
    int program_ends = 0;

private:
    QTemporaryDir config_;
    std::unique_ptr<transfer::Connection> connection_;

    transfer::Connection& connection() {
        if (!connection_) connection_ = head_office.connect();
        return *connection_;
    }
};

/// The activity log, line by line.
inline QStringList log_lines(const TFormZendrel& form) {
    QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

}  // namespace window_test
