// The window beside scheduled runs: one run at a time per settings folder, and SIGINT / SIGTERM closing the
// window the way the close command does, a run under way first stopping after its current row.

#include <QListWidget>
#include <QProcess>
#include <QTimer>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "app/core/run_lock.h"
#include "tests/window/window_fixture.h"

using window_test::log_lines;
using window_test::TestBed;

namespace {

// A loopback port whose accept queue is full: the kernel drops every new connection request, as a machine
// that is switched off does. Returns the port; the sockets live in `keep`.
int dropping_port(std::vector<int>& keep) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    keep.push_back(listener);
    for (int i = 0; i < 4; ++i) {
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        keep.push_back(client);
    }
    QTest::qWait(100);
    return ntohs(address.sin_port);
}

}  // namespace

class WindowUnattendedTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowIsServedWhileADeadTerminalCostsItsTimeout() {
        std::vector<int> sockets;
        int port = dropping_port(sockets);
        TestBed bed;
        bed.write_file("zendrel.ini", "[default]\r\nPOS_LOC=POS_LOC\r\n[options]\r\nConnectTimeout=2\r\n");
        bed.add_machine("S01", "127.0.0.1/" + std::to_string(port), "0001");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);

        form->startTransfer();

        for (int fd : sockets) ::close(fd);
        QCOMPARE(log_lines(*form).last(), QStringLiteral("127.0.0.1/%1  Connect Error...!").arg(port));
        // Two seconds of waiting, served all along (a blocked thread would let no tick through).
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    void aRunHeldElsewhereIsRefusedWithAMessage() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto form = bed.window();
        QStringList messages;
        form->setLockedHandler([&](const QString& text) { messages << text; });
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        {
            core::RunLock held(bed.config_dir(), "zendrel-cli");
            form->startTransfer();
        }
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("process %1 (zendrel-cli)").arg(::getpid())),
                 qPrintable(messages[0]));
        QVERIFY(log_lines(*form).isEmpty());
        QVERIFY(bed.completions.empty());

        // Once the other run has ended, the window runs and holds the lock itself meanwhile.
        bool held_meanwhile = false;
        connect(form.get(), &TFormZendrel::lineLogged, form.get(), [&] {
            try {
                core::RunLock probe(bed.config_dir(), "probe");
            } catch (const core::RunLockHeld&) {
                held_meanwhile = true;
            }
        });
        form->startTransfer();
        QVERIFY(held_meanwhile);
        QCOMPARE(bed.completions.size(), size_t(1));
    }

    void aStopDuringARunEndsItAfterTheCurrentRowAndClosesTheWindow() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto head_office = bed.head_office.connect();
        {
            transfer::Transaction batch(*head_office);
            for (int i = 0; i < 4000; ++i)
                head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, 'x', 1)",
                                     {{"ID", "P" + std::to_string(100000 + i)}});
            batch.commit();
        }
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        form->bsSkinCheckListBox2->item(0)->setCheckState(Qt::Checked);
        form->bsSkinRadioGroup1->setItemIndex(0);  // full transfer: every product
        connect(form.get(), &TFormZendrel::lineLogged, form.get(), [&](const QString& line) {
            if (line.endsWith(QStringLiteral("商品資料傳送中...!"))) form->stopAndClose(SIGTERM);
        });

        form->startTransfer();

        QStringList lines = log_lines(*form);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\.INTERRUPTED$")).match(lines.last()).hasMatch(),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("127.0.0.1/3051 傳送中斷...!")));
        QVERIFY(!lines.join('\n').contains(QStringLiteral("Connect Error")));
        QVERIFY(bed.completions.empty());
        QVERIFY(!form->isVisible());
        QCOMPARE(form->exitStatus(), 128 + SIGTERM);
        // Closed the way the close command closes: the path box was saved.
        QVERIFY(QString::fromStdString(bed.read_file("zendrel.ini")).contains(QStringLiteral("POS_LOC=")));
    }

    void sigtermClosesTheRunningProgramWithStatus143() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        // The settings file loses its POS_LOC line: closing the window writes it back.
        bed.write_file("zendrel.ini", "[options]\r\nConnectTimeout=5\r\n");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENDREL_HOME"), QString::fromStdString(bed.config_dir().string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../zendrel"), {});
        QVERIFY(program.waitForStarted());
        // Start-up names the access code left at its default just before it builds the window.
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("[Security] AccessCode"), 10000);
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + SIGTERM);
        QVERIFY(QString::fromStdString(bed.read_file("zendrel.ini")).contains(QStringLiteral("POS_LOC=")));
    }
};

QTEST_MAIN(WindowUnattendedTest)
#include "window_unattended_test.moc"
