// The operator window's entry: start-up (settings, head-office connection, terminal list), then the window.
//
// ZENDREL_SCREENSHOT=<file.png> saves a picture of the window instead of waiting for the operator: right
// after it is shown when started interactively, or at the end of the automatic run (in place of the
// completion message) when started with "a" or "as". The program then ends without writing the settings.

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/command_line.h"
#include "app/core/settings.h"
#include "app/core/startup.h"
#include "app/core/state_owner.h"
#include "app/core/stop_signals.h"
#include "app/window/FrmZendrel.h"

namespace {

void saveScreenshotAndQuit(TFormZendrel& form, const QString& file) {
    if (!form.grab().save(file)) qWarning("zendrel: cannot write %s", qPrintable(file));
    QCoreApplication::exit(0);
}

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

constexpr const char* kUsage =
    "Usage: zendrel [a|-a|as|-as]\n"
    "The operator window: sends master data from the head-office database to the point-of-sale terminals.\n"
    "  (none)      wait for the operator\n"
    "  a, -a       local automatic mode: three seconds after start, send the local preset of data categories\n"
    "              to this machine's own terminal (machine number from mch_no.txt), then end\n"
    "  as, -as     all-terminals automatic mode: three seconds after start, send every data category to every\n"
    "              terminal of the head office's machine table, then stay open\n"
    "  --version   the program's version\n"
    "  -h, --help  this text\n"
    "Settings (zendrel.ini, dbxconnections.ini, mch_no.txt) are read from $ZENDREL_HOME, else /etc/zendrel when\n"
    "the program is installed, else the program's own folder. SIGINT and SIGTERM close the window the way its\n"
    "close button does, a run under way first stopping after its current row.\n"
    "Exit status: 0 closed; 1 start-up failed; 3 another run held the lock (local automatic mode);\n"
    "130 / 143 closed by SIGINT / SIGTERM.\n"
    "Headless runs for schedulers: zendrel-cli --help.\n";

// --help and --version are answered before Qt starts, so they need no display (and a manual-page generator
// or a shell without a desktop gets its answer). Empty when the window is to open.
std::optional<int> answerHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("zendrel %s\n", ZENDREL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

// A stop signal, once it came, and where it goes: the window once it exists, else the application, whose
// start-up dialog (the start-up error) it closes so that main can end.
std::atomic<int> stop_signal{0};
std::atomic<QApplication*> stop_application{nullptr};
std::atomic<TFormZendrel*> stop_target{nullptr};

// On the user-interface thread.
void stopOnUiThread(int signal_number) {
    if (TFormZendrel* form = stop_target.load())
        form->stopAndClose(signal_number);
    else if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
}

// On the signal watcher's thread.
void deliver_stop(int signal_number) {
    stop_signal.store(signal_number);
    if (QApplication* application = stop_application.load())
        QMetaObject::invokeMethod(application, [signal_number] { stopOnUiThread(signal_number); },
                                  Qt::QueuedConnection);
}

// The exit status of a program that a signal ended, when one came.
std::optional<int> stoppedStatus() {
    if (int signal_number = stop_signal.load()) return 128 + signal_number;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> answered = answerHelpOrVersion(argc, argv)) return *answered;
    // Before Qt and the database client start threads: SIGINT and SIGTERM reach only the watcher, which closes
    // the window the way the close command does (a run under way stops after its current row first).
    core::block_stop_signals();
    core::watch_stop_signals(deliver_stop);
    QApplication application(argc, argv);
    stop_application.store(&application);
    // Whatever ends main from here on, the watcher no longer posts to the application.
    struct Detach {
        ~Detach() {
            stop_target.store(nullptr);
            stop_application.store(nullptr);
        }
    } detach;

    // QApplication has taken its own options out of argv; what is left is ours.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    core::AutomaticMode mode = core::automatic_mode_from(arguments);

    const std::filesystem::path config_dir = core::default_config_dir(argv[0]);
    // Started as root on settings whose state belongs to the service's user (the display is open by now): it goes
    // on as that user, so that the lock and the history it leaves stay usable by the scheduled runs.
    if (::geteuid() == 0) {
        try {
            if (std::optional<std::string> notice = core::run_as_state_owner(
                    core::state_dir(config_dir), std::vector<std::string>(argv, argv + argc)))
                std::fprintf(stderr, "zendrel: %s\n", notice->c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "zendrel: %s\n", error.what());
            return 1;
        }
    }

    core::Session session;
    try {
        session = core::start_session(config_dir, mode, [](const std::string& notice) {
            std::fprintf(stderr, "zendrel: %s\n", notice.c_str());
        });
    } catch (const core::StartupError& error) {
        // Only the head-office connection failure is the operator's business; any other start-up failure
        // ends the program at once, without a word and without touching the settings file.
        std::fprintf(stderr, "zendrel: %s\n", error.what());
        // A stop that came while start-up waited (a head office slow to answer) ends it without the dialog;
        // one that comes while the dialog is shown closes it.
        if (error.show_to_user() && !stoppedStatus())
            QMessageBox::critical(nullptr, TFormZendrel::caption(), QString::fromUtf8(error.what()));
        return stoppedStatus().value_or(1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zendrel: %s\n", error.what());
        return stoppedStatus().value_or(1);
    }
    if (std::optional<int> stopped = stoppedStatus()) return *stopped;

    TFormZendrel form(std::move(session));
    stop_target.store(&form);
    if (std::optional<int> stopped = stoppedStatus()) return *stopped;

    const QString screenshot = qEnvironmentVariable("ZENDREL_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        if (mode == core::AutomaticMode::Interactive) {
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
