#pragma once
// Qt's own messages (the toolkit's and its platform plugin's warnings) go to standard error, and
// through the console copy into the log file like everything else printed.
namespace zuvo {

// Installs Qt's message handler; call once logging is up (see core/logger.h).
void install_qt_log_bridge();

}  // namespace zuvo
