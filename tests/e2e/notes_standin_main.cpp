// A stand-in for the main window that opens the AI Notes window over a given store: a plain window
// with an "Open AI Notes" button, for end-to-end runs on a real display.
//   zuvo-notes-standin STORE_FILE
// Prints "ready" once the stand-in is shown.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <iostream>

#include "core/paths.h"
#include "core/settings.h"
#include "gui/notes/notes_window.h"
#include "gui/theme.h"
#include "store/database.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zuvo-notes-standin STORE_FILE\n";
        return 2;
    }
    QApplication app(argc, argv);
    auto db = std::make_shared<zuvo::Database>(std::filesystem::path(argv[1]));
    zuvo::IconImages icons = zuvo::load_icons(zuvo::resource_dir());

    QWidget main_window;
    main_window.setWindowTitle(QStringLiteral("Zuvo stand-in"));
    main_window.setFixedSize(400, 500);
    main_window.move(100, 50);
    auto* layout = new QVBoxLayout(&main_window);
    auto* open = new QPushButton(QStringLiteral("Open AI Notes"), &main_window);
    open->setObjectName(QStringLiteral("open_ai_notes"));
    // The whole stand-in is the button: a click anywhere on it opens the notes.
    open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(open);

    zuvo::notes::NotesWindowHolder holder;
    QObject::connect(open, &QPushButton::clicked, [&] {
        holder.open([&] {
            const auto& s = zuvo::settings();
            zuvo::notes::NotesWindowContext c;
            c.db = db;
            c.icons = &icons;
            c.maker_site_url = s.maker_site_url;
            c.facebook_page_url = s.facebook_page_url;
            c.instagram_page_url = s.instagram_page_url;
            c.linkedin_page_url = s.linkedin_page_url;
            c.main_geometry = main_window.geometry();
            c.screen_size = main_window.screen()->size();
            c.owner = &main_window;
            c.open_url = [](const QString& url) { std::cout << "open " << url.toStdString() << std::endl; };
            return c;
        });
        std::cout << "opened" << std::endl;
    });
    main_window.show();
    std::cout << "ready" << std::endl;
    return app.exec();
}
