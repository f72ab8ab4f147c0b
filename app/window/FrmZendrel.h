#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/core/run_assembly.h"
#include "app/core/startup.h"
#include "transfer/run_output.h"
#include "transfer/run/run.h"
#include "transfer/database/text_codec.h"

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPaintEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;

/// A group box whose caption is a check box. The box only reports its state; what ticking it means is up
/// to the owner (the main window uses it as "select all" for the list inside).
class CaptionCheckGroupBox : public QGroupBox {
    Q_OBJECT

public:
    CaptionCheckGroupBox(const QString& caption, QWidget* parent = nullptr);

    /// The check box drawn in the caption; its text is the caption.
    QCheckBox* captionCheckBox() const { return caption_; }
    /// Whether the caption box is ticked.
    bool isCaptionChecked() const;
    /// Puts `contents` inside the frame, below the caption.
    void setContents(QWidget* contents);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCheckBox* caption_;
};

/// A captioned set of mutually exclusive radio buttons that always has exactly one selected item.
class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    /// Items are laid out row by row, `columns` per row.
    RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    /// Index of the selected item.
    int itemIndex() const;
    void setItemIndex(int index);
    /// Number of items.
    int count() const;
    /// Button of item `index`.
    QRadioButton* button(int index) const;

signals:
    void itemIndexChanged(int index);

private:
    QButtonGroup* buttons_;
};

/// The operator window: terminal and data-category lists, the two options, the terminal database path, the
/// access code, the activity log and the progress gauge. It is the output a transfer run reads its options
/// from and writes its log to; it never touches a database itself beyond handing the session's connections to
/// the run.
class TFormZendrel : public QWidget, public transfer::RunOutput {
    Q_OBJECT

public:
    /// Shows the completion message and returns when the operator has confirmed it.
    using CompletionHandler = std::function<void(const QString& text)>;
    /// Ends the program after a local automatic run.
    using EndHandler = std::function<void()>;
    /// Tells the operator that another run holds the settings folder's lock.
    using LockedHandler = std::function<void(const QString& text)>;

    /// Builds the window from a started session: path box, terminal list, category list and, in an automatic
    /// mode, the preset checks and the armed start timer.
    explicit TFormZendrel(core::Session session, QWidget* parent = nullptr);
    ~TFormZendrel() override;

    static QString caption();

    /// Replaces the modal completion message (tests, screenshots).
    void setCompletionHandler(CompletionHandler handler);
    /// Replaces what ending the program after a local automatic run does (tests, screenshots).
    void setEndHandler(EndHandler handler);
    /// Replaces the message shown when another run holds the lock (tests).
    void setLockedHandler(LockedHandler handler);

    /// True while a transfer run is under way.
    bool isRunning() const { return running_; }
    /// True once a local automatic run has ended the program.
    bool hasEnded() const { return ended_; }
    /// Exit status the program should end with: 0, or 128 + the signal that closed the window.
    int exitStatus() const { return exit_status_; }
    const core::Session& session() const { return session_; }

    // transfer::RunOutput
    int terminal_count() const override;
    transfer::TerminalEntry terminal(int index) const override;
    bool terminal_checked(int index) const override;
    bool category_checked(int category) const override;
    transfer::TransferMode transfer_mode() const override;
    transfer::KeyMode key_mode() const override;
    std::string terminal_database_path() const override;
    std::string access_code() const override;
    bool local_automatic() const override;
    void log(const std::string& line) override;
    void set_progress_maximum(int maximum) override;
    void set_progress(int value) override;
    void show_completion(const std::string& text) override;
    void end_program() override;
    /// Keeps the window repainting while the run waits (a settling pause, a terminal that is slow to answer).
    void pause(int milliseconds) override;
    /// The activity log keeps its fixed error line; the reason goes to standard error for whoever
    /// started the window from a terminal or a scheduler; the status list shows it beside the log.
    void report_detail(const std::string& line) override;
    /// One row of the status list per terminal of the run: terminal, last category, rows, result.
    void terminal_done(const transfer::TerminalRecord& record) override;
    /// The status strip names the terminal the run waits for, with the seconds waited while it is reached.
    void turn_progress(const transfer::TurnProgress& progress) override;

    // Controls, named after their kind and number.
    CaptionCheckGroupBox* bsSkinGroupBox1;  ///< "前台選擇", select-all for the terminals
    CaptionCheckGroupBox* bsSkinGroupBox2;  ///< "資料選擇", select-all for the data categories
    QListWidget* bsSkinCheckListBox1;       ///< terminals, in terminal-list order
    QListWidget* bsSkinCheckListBox2;       ///< data categories, in category order
    RadioGroup* bsSkinRadioGroup1;          ///< transfer mode
    RadioGroup* bsSkinRadioGroup2;          ///< product key mode
    QLabel* bsSkinStdLabel1;                ///< "前台資料檔"
    QLineEdit* bsSkinEdit1;                 ///< terminal database path
    QPushButton* bsSkinButton1;             ///< "開始傳送"
    QPushButton* bsSkinButton2;             ///< "結束"
    QPlainTextEdit* Memo1;                  ///< activity log
    QLineEdit* Edit1;                       ///< access code, echoed as '#'
    QLabel* StatusHeader;                   ///< what the status list's rows say
    QListWidget* StatusList;                ///< per-terminal result of the last run, beside the log; before the
                                            ///< first run, each terminal's last finished turn and backlog
    QProgressBar* bsSkinGauge1;             ///< progress gauge
    QStatusBar* bsSkinStatusBar1;           ///< status strip: during a run, which terminal the run waits for
    QLabel* RunNotice;                      ///< in the strip: why input is not taken while a run is under way
    QTimer* Timer1;                         ///< start timer of the automatic modes

public slots:
    /// The start command: one transfer run, returning when it has ended.
    void startTransfer();
    /// A stop asked for by SIGINT or SIGTERM (`signal_number`): a run under way stops after its current row and
    /// writes its interruption line; then the window closes the way the close command closes it.
    void stopAndClose(int signal_number);

signals:
    /// A line was appended to the activity log (emitted during the run, before the window catches up).
    void lineLogged(const QString& line);
    /// A transfer run has returned.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    core::Session session_;
    transfer::TextCodec codec_;
    std::unique_ptr<core::RunAssembly> run_;  // keeps the driver, and the terminal connection, between runs
    CompletionHandler completion_handler_;
    // The strip's text while a terminal's turn goes on, in its parts: the address is what gives way when the
    // notice beside it takes room.
    struct ProgressText {
        QString before, address, after;
        QString short_after;  // `after` without the setting's name
    } progress_text_;
    EndHandler end_handler_;
    LockedHandler locked_handler_;
    transfer::StopRequest stop_;
    int exit_status_ = 0;
    bool close_requested_ = false;
    int progress_maximum_ = 100;
    int progress_value_ = 50;
    bool running_ = false;
    bool blocking_input_ = false;
    bool ended_ = false;

    void buildControls();
    void fillLists();
    void applyAutomaticPresets();
    void selectAll(QListWidget* list, bool on);
    void keepWindowAlive();
    void refuseDuringRun();
    void showProgressText();
    void clearRunStrip();
    void showRunHolding(bool holding);
    void showCompletionMessage(const QString& text);
    void saveTerminalDatabasePath();
    void showTerminalStatuses();
};
