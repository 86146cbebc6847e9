// Compiled into every GUI test program: one QApplication for the whole run. The shared test main
// has already set QT_QPA_PLATFORM=offscreen (unless the caller chose another platform, e.g. xcb
// on Xvfb), so no display is needed.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class QApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "zuvo_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const qapp_environment =
    testing::AddGlobalTestEnvironment(new QApplicationEnvironment);

}  // namespace
