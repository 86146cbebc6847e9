/*
 * Sends each Qt message to std::cerr as one flushed line, dropping its type and source context.
 */
#include "app/qt_log_bridge.h"

#include <QString>
#include <QtGlobal>

#include <iostream>

namespace zuvo {

namespace {

void qt_message_handler(QtMsgType, const QMessageLogContext&, const QString& msg) {
    std::cerr << msg.toStdString() << std::endl;
}

}  // namespace

void install_qt_log_bridge() { qInstallMessageHandler(qt_message_handler); }

}  // namespace zuvo
