#include <QApplication>

#include <iostream>

#include "core/logger.h"
#include "core/settings.h"
#include "store/database.h"

int main(int argc, char** argv) {
    try {
        zuvo::initialize_logging("app_log.txt");
    } catch (const std::exception& e) {
        std::cerr << "Could not set up the log file: " << e.what() << std::endl;
        return 1;
    }
    try {
        zuvo::set_speech_key(zuvo::settings().speech_key);
        zuvo::Database db;
        QApplication app(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        zuvo::log_exception(e, "main application");
        return 1;
    }
}
