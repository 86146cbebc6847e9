/*
 * Turns the result of privacy_lines into rows of labels: the service with On or Off beside it, and
 * the reason below. The settings are read once, when the page is built, so the rows do not follow
 * later edits.
 */
#include "gui/settings/privacy_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/settings/settings_window.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace zuvo {

PrivacyPage::PrivacyPage(SettingsWindowContext& context, QWidget* parent)
    : SettingsPage(SettingsSection::Privacy, context, parent) {
    int n = 0;
    for (const auto& line : privacy_lines(context_.current)) {
        auto* row = new QWidget(this);
        // Rows are named by position, "privacy_0" first, while "state" and "why" repeat in each
        // row and have to be looked up within it.
        row->setObjectName(QString("privacy_%1").arg(n++));
        auto* v = box_layout<QVBoxLayout>(row, 0, 2);
        auto* head = new QHBoxLayout();
        // The stretch of 1 gives the name the spare width and pushes the state to the right edge.
        head->addWidget(settings_label(row, qs(line.service), ui_font(10, true), COLOR_TEXT_WHITE), 1);
        auto* state =
            settings_label(row, line.on ? "On" : "Off", ui_font(10, true), line.on ? COLOR_ACCENT : COLOR_TEXT_GREY);
        state->setObjectName("state");
        head->addWidget(state);
        v->addLayout(head);
        auto* why = settings_label(row, qs(line.why), ui_font(9), COLOR_TEXT_GREY);
        why->setObjectName("why");
        v->addWidget(why);
        layout()->addWidget(row);
    }
    add_label("Tokens are set in settings.ini or ZUVO_ variables and take effect at the next start.", ui_font(8),
              COLOR_TEXT_GREY);
    finish();
}

}  // namespace zuvo
