// The operator window's entry: start-up (settings, head-office connection, terminal list), then the window.
//
// ZENDREL_SCREENSHOT=<file.png> saves a picture of the window instead of waiting for the operator: right
// after it is shown when started interactively, or at the end of the automatic run (in place of the
// completion message) when started with "a" or "as". The program then ends without writing the settings.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/settings.h"
#include "app/console/startup.h"
#include "app/console/stop_signals.h"
#include "app/window/FrmZendrel.h"

namespace {

void saveScreenshotAndQuit(TFormZendrel& form, const QString& file) {
    if (!form.grab().save(file)) qWarning("zendrel: cannot write %s", qPrintable(file));
    QCoreApplication::exit(0);
}

// The window once it exists, and a stop signal that came before it did.
std::atomic<TFormZendrel*> stop_target{nullptr};
std::atomic<int> early_stop{0};

void deliver_stop(int signal_number) {
    if (TFormZendrel* form = stop_target.load())
        QMetaObject::invokeMethod(form, [form, signal_number] { form->stopAndClose(signal_number); },
                                  Qt::QueuedConnection);
    else
        early_stop.store(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    // Before Qt and the database client start threads: SIGINT and SIGTERM reach only the watcher, which closes
    // the window the way the close command does (a run under way stops after its current row first).
    app::block_stop_signals();
    app::watch_stop_signals(deliver_stop);
    QApplication application(argc, argv);

    // QApplication has taken its own options out of argv; what is left is ours.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    app::AutomaticMode mode = app::automatic_mode_from(arguments);

    app::Session session;
    try {
        session = app::start_session(app::default_config_dir(argv[0]), mode);
    } catch (const app::StartupError& error) {
        // Only the head-office connection failure is the operator's business; any other start-up failure
        // ends the program at once, without a word and without touching the settings file.
        if (error.show_to_user())
            QMessageBox::critical(nullptr, TFormZendrel::caption(), QString::fromUtf8(error.what()));
        return 1;
    } catch (const std::exception&) {
        return 1;
    }

    if (!session.connections.defaulted_secrets.empty()) {
        std::string names;
        for (const std::string& name : session.connections.defaulted_secrets) names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "zendrel: dbxconnections.ini leaves %s at the documented default; set your own there\n",
                     names.c_str());
    }

    TFormZendrel form(std::move(session));
    stop_target.store(&form);
    if (int signal_number = early_stop.load()) return 128 + signal_number;

    const QString screenshot = qEnvironmentVariable("ZENDREL_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        if (mode == app::AutomaticMode::Interactive) {
            QTimer::singleShot(0, &form, [&form, screenshot] { saveScreenshotAndQuit(form, screenshot); });
        } else {
            form.setCompletionHandler([&form, screenshot](const QString&) { saveScreenshotAndQuit(form, screenshot); });
            form.setEndHandler([&form, screenshot] { saveScreenshotAndQuit(form, screenshot); });
        }
    }

    form.show();
    int status = application.exec();
    stop_target.store(nullptr);
    return form.exitStatus() ? form.exitStatus() : status;
}
