#pragma once
// The two page bars under the AI Notes lists.
//  - RightPageBar (Summaries and Dictation): right-aligned; left to right "Next →", the page
//    buttons, "← Prev" and "Page c of t (n total)"; hidden when there is one page. When the row
//    is wider than the bar (tens of thousands of pages), the information text moves to a row of
//    its own under the buttons, so that it is never cut.
//  - CentredPageBar (Actions): "<", the page buttons, ">" centred; empty when there is one page.
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace zuvo {

using LoadPage = std::function<void(int page)>;

class RightPageBar : public QWidget {
    Q_OBJECT
public:
    RightPageBar(QWidget* parent, QString ellipsis_background);
    // Rebuilds the bar; its buttons call `load` with their page.
    void update_bar(int current, int total_pages, int64_t total_count, const LoadPage& load);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts the information text at the end of the buttons' row when the row fits, else under it.
    void place_info();

    QString ellipsis_background_;
    QHBoxLayout* layout_;
    QHBoxLayout* info_row_;
    QLabel* info_ = nullptr;
};

class CentredPageBar : public QWidget {
    Q_OBJECT
public:
    explicit CentredPageBar(QWidget* parent);
    void update_bar(int current, int total_pages, const LoadPage& load);

private:
    QHBoxLayout* layout_;
};

// The texts of a bar's controls, left to right, with "[n]" for the current page, "(off)" after a
// disabled control; for tests and diagnostics.
QString bar_reading(const QWidget* bar);

}  // namespace zuvo
