#pragma once
// The list area of the AI Notes window: a borderless viewport of one colour holding one content
// frame that spans its width, no scroll bar, moved only by the wheel and back to the top after a
// page load. The wheel scrolls the area under the pointer, also over its cards; one unit is a
// tenth of the visible height and deltas under 120 scroll nothing.
#include <QScrollArea>
#include <QVBoxLayout>

namespace zuvo {

class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    ScrollArea(QWidget* parent, const QString& background);

    // The frame the cards go into, top to bottom.
    QWidget* content() const { return content_; }
    QVBoxLayout* content_layout() const { return layout_; }

    // Lays the content out again now (after a page was built), so the scroll range is right.
    void update_scroll_region();
    void scroll_to_top();
    // Scrolls by whole units; negative is up.
    void scroll_units(int units);
    int scroll_position() const;

    // Removes every widget of the content frame; they are deleted once control returns to the
    // event loop, since the one that asked for the reload may be among them.
    void clear();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QWidget* content_;
    QVBoxLayout* layout_;
};

}  // namespace zuvo
