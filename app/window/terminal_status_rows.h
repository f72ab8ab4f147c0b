#pragma once

#include <QString>

#include "app/console/terminal_status.h"

/// The status list's row for a terminal before any run of this window: machine number, the end of its last
/// finished turn ("MM/DD hh:mm", or "未完成" when none) and the change-queue entries waiting ("待N").
QString startupStatusText(const app::TerminalStatus& status);
/// The row's tooltip: address, the last finished turn with its mode, a later failure with its reason, and the
/// entries waiting in each change queue.
QString startupStatusToolTip(const app::TerminalStatus& status);
