// The yardstick for zuvo's start-up: a Qt Widgets program that only shows an empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal-window");
    window.resize(400, 300);
    window.show();
    return app.exec();
}
