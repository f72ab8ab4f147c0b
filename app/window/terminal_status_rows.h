#pragma once

#include <QString>

#include "app/core/terminal_status.h"

class QListWidgetItem;
class QStyle;

/// The status list's row for a terminal before any run of this window: machine number, then what its last turn
/// was — "完成" with the end of its last finished turn ("MM/DD hh:mm"), "失敗" with the time of a later failure
/// and its reason on the next line, or "從未傳送" when it was never fed — and the change-queue entries waiting
/// ("待N").
QString startupStatusText(const core::TerminalStatus& status);
/// The row's tooltip: address, the last finished turn with its mode, a later failure with its reason, and the
/// entries waiting in each change queue, named by the data category that sends them.
QString startupStatusToolTip(const core::TerminalStatus& status);
/// True when the terminal's last turn failed (after its last finished one, if any).
bool startupStatusFailed(const core::TerminalStatus& status);
/// Makes a failed terminal's row catch the eye among many finished ones: red, bold, an error icon.
void markFailedRow(QListWidgetItem& item, const QStyle& style);
/// A failure's reason as its row shows it: the operator's words, without the client's own that follow them
/// (those stay in the tooltip). A long path in it is cut to its file name ("…/pos.fdb"), which the row's width
/// would otherwise hide; the tooltip keeps the whole path.
QString reasonForRow(const std::string& reason);
/// A tooltip's text with every line longer than `columns` characters wrapped (at a space, a slash or Chinese
/// punctuation near the end where there is one), so that a long reason does not run across the screen.
QString wrappedForTip(const QString& text, int columns = 48);
/// The data-category list's caption of category `number` ("-" for none).
QString categoryCaption(int number);
