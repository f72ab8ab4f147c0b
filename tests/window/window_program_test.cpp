// The window program as a desktop, a shell or a service manager starts it: --help and --version answered
// without a display, and SIGTERM ending it from any dialog, the start-up error message included.

#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>

#include "app/core/run_lock.h"
#include "tests/window/window_fixture.h"

using window_test::TestBed;

namespace {

QString programPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../zendrel"); }

// An environment with no display at all: a program that started Qt's window system here would fail at once.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

}  // namespace

class WindowProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionAnswerWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")}
                                << QStringLiteral("^Usage: zendrel \\[a\\|-a\\|as\\|-as\\]\\n");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QStringLiteral("^Usage: zendrel ");
        QTest::newRow("after a mode") << QStringList{QStringLiteral("as"), QStringLiteral("--help")}
                                      << QStringLiteral("^Usage: zendrel ");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                                   << QStringLiteral("^zendrel [0-9]+\\.[0-9]+\\.[0-9]+\\n$");
    }
    void helpAndVersionAnswerWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QTemporaryDir empty;  // no settings at all: nothing may be read
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("ZENDREL_HOME"), empty.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), arguments);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(QRegularExpression(expected).match(out).hasMatch(), qPrintable(out));
        QCOMPARE(program.readAllStandardError(), QByteArray());
    }

    void theHelpNamesEverySwitchAndWhereTheSettingsAre() {
        QProcess program;
        program.setProcessEnvironment(withoutDisplay());
        program.start(programPath(), {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(10000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        for (const char* text : {"a, -a", "as, -as", "--version", "-h, --help", "ZENDREL_HOME",
                                 "/etc/zendrel", "SIGTERM", "Exit status"})
            QVERIFY2(out.contains(QLatin1String(text)), text);
    }

    // The start-up error (no connection settings) is a modal message nobody may be there to answer: SIGTERM
    // closes it and the program ends with the signal's status.
    void sigtermClosesTheStartUpErrorMessage() {
        QTemporaryDir empty;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENDREL_HOME"), empty.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), {});
        QVERIFY(program.waitForStarted());
        // The reason goes to standard error just before the message is shown.
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("dbxconnections.ini"),
                                 10000);
        QTest::qWait(500);
        QCOMPARE(program.state(), QProcess::Running);  // the message waits for an answer
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(10000), "the start-up error message ignored SIGTERM");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + SIGTERM);
    }

    // The message about another run holding the lock is closed by a stop as well, and the window with it.
    void aStopClosesTheLockedRunMessageAndTheWindow() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto form = std::make_unique<TFormZendrel>(bed.start());  // its own message boxes, not recorded ones
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        bool message_shown = false;
        QTimer::singleShot(300, form.get(), [&] {
            message_shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            form->stopAndClose(SIGTERM);
        });
        core::RunLock held(core::state_dir(bed.config_dir()), "zendrel-cli");

        form->startTransfer();  // returns once the message is closed

        QVERIFY(message_shown);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!form->isVisible());
        QCOMPARE(form->exitStatus(), 128 + SIGTERM);
    }
};

QTEST_MAIN(WindowProgramTest)
#include "window_program_test.moc"
