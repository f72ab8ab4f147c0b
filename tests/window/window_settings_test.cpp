// The terminal database path outlives the program through the settings file: closing the window writes the
// path box back, the next start shows it; ending any other way leaves the file alone.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "tests/window/window_fixture.h"

using window_test::big5;
using window_test::TestBed;

class WindowSettingsTest : public QObject {
    Q_OBJECT

private:
    // The window program of this build: the tests live one folder below it.
    static QString windowProgram() {
        return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../zendrel")).absoluteFilePath();
    }

private slots:
    void editedPathIsShownAtTheNextStart_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("drive path") << "D:\\POS\\DATA\\POS_LOC.GDB";
        QTest::newRow("traditional chinese") << "C:\\前台\\資料檔.GDB";
        QTest::newRow("server alias") << "POS_LOC";
        QTest::newRow("empty") << "";
    }
    void editedPathIsShownAtTheNextStart() {
        QFETCH(QString, path);
        TestBed bed;
        {
            auto form = bed.window();
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            form->bsSkinEdit1->setText(path);
            QTest::mouseClick(form->bsSkinButton2, Qt::LeftButton);  // "結束"
            QVERIFY(!form->isVisible());
        }
        // Written in the database encoding, other lines kept.
        const std::string settings = bed.read_file("zendrel.ini");
        QVERIFY(settings.find("POS_LOC=" + big5(path.toStdString()) + "\r\n") != std::string::npos);
        QVERIFY(settings.find("; zendrel test settings") != std::string::npos);
        QVERIFY(settings.find("ConnectTimeout=5") != std::string::npos);

        auto next = bed.window();
        QCOMPARE(next->bsSkinEdit1->text(), path);
    }

    void closingWithoutEditsKeepsThePath() {
        TestBed bed;
        {
            auto form = bed.window();
            QVERIFY(form->close());
        }
        auto next = bed.window();
        QCOMPARE(next->bsSkinEdit1->text().toStdString(), bed.terminal_database.path());
    }

    void missingSettingsFileGivesTheDefaultPathAndIsCreatedAtClose() {
        TestBed bed;
        std::filesystem::remove(bed.config_dir() / "zendrel.ini");
        auto form = bed.window();
        QCOMPARE(form->bsSkinEdit1->text(), QStringLiteral("C:\\PROG\\DATA\\POS_LOC.GDB"));
        form->close();
        QVERIFY(bed.read_file("zendrel.ini").find("POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB") != std::string::npos);
    }

    void silentStartupFailureLeavesTheSettingsAlone() {
        const QString program = windowProgram();
        if (!QFileInfo::exists(program)) QSKIP("the window program is not built");
        TestBed bed;
        // Local automatic mode with a machine-number file that gives no first line: the program ends at
        // start, without a message and without writing the settings.
        bed.write_file("mch_no.txt", "");
        const std::string settings_before = bed.read_file("zendrel.ini");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENDREL_HOME"), QString::fromStdString(bed.config_dir().string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("-A")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        QCOMPARE(bed.read_file("zendrel.ini"), settings_before);
    }
};

QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
