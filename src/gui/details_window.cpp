// The AI Notes window the "Open AI Notes" control opens, built beside the main window over the
// recognizer's store, with the main window's icon set and the settings' footer links.
#include <QScreen>

#include "core/settings.h"
#include "gui/main_window.h"
#include "gui/notes/notes_window.h"

namespace zuvo {

QWidget* VocetteGUI::create_details_window() {
    const Settings& s = settings();
    NotesWindowContext c;
    c.db = database_handle();
    c.icons = &icon_images_;
    c.maker_site_url = s.maker_site_url;
    c.facebook_page_url = s.facebook_page_url;
    c.instagram_page_url = s.instagram_page_url;
    c.linkedin_page_url = s.linkedin_page_url;
    c.main_geometry = geometry();
    c.screen_size = screen()->size();
    c.owner = this;
    return new NotesWindow(std::move(c));
}

}  // namespace zuvo
