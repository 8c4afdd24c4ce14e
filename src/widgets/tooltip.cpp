#include "widgets/tooltip.h"

#include "library/line_breaks.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace sorvane {

namespace tooltip {

TipWindow TIP;

namespace {

// Splits at every Unicode line break; "\r\n" counts as one break.
QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) {
            continue;
        }
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < text.size()) {
        lines << text.mid(start);
    }
    return lines;
}

// One space for every run of white space, none at either end.
QString clean_line(QString line)
{
    // U+001F is white space but QChar::isSpace does not count it.
    line.replace(QChar(0x1f), QChar(u' '));
    return line.simplified();
}

// Number of UTF-16 units that hold the first `count` characters (code points).
qsizetype units_for_chars(const QString& text, int count)
{
    qsizetype units = 0;
    for (int n = 0; n < count && units < text.size(); ++n) {
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

// Breaks every line that is wider than WRAP_PX at word boundaries, or inside
// a word that alone is too wide, so the label shows exactly these lines.
QString wrap_lines(const QString& text, const QFont& font)
{
    QStringList out;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& line : text.split(u'\n')) {
        QTextLayout layout(line, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
            text_line.setLineWidth(WRAP_PX);
            QString part = line.mid(text_line.textStart(), text_line.textLength());
            while (!part.isEmpty() && part.back().isSpace()) {
                part.chop(1);
            }
            out << part;
        }
        layout.endLayout();
    }
    return out.join(u'\n');
}

QScreen* screen_for(const QPoint& point, const QWidget* widget)
{
    if (QScreen* screen = QGuiApplication::screenAt(point)) {
        return screen;
    }
    if (widget != nullptr && widget->screen() != nullptr) {
        return widget->screen();
    }
    return QGuiApplication::primaryScreen();
}

}  // namespace

QString _truncate(const QString& text)
{
    QStringList kept;
    for (const QString& line : split_lines(text)) {
        const QString cleaned = clean_line(line);
        if (!cleaned.isEmpty()) {
            kept << cleaned;
        }
    }
    const QString joined = kept.join(u'\n');
    const qsizetype units = units_for_chars(joined, MAX_CHARS);
    if (units >= joined.size()) {
        return joined;
    }
    return joined.left(units) + QStringLiteral("...");
}

void TipWindow::show(QWidget* widget, const QString& text, int x_root, int y_root, const QPixmap& picture)
{
    hide();
    auto* win = new QWidget(widget,
                            Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    win->setObjectName(QStringLiteral("tooltip_window"));
    win->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(win);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* label = new QLabel(win);
    label->setObjectName(QStringLiteral("tooltip_label"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2;"
                                        " border: 1px solid %2; padding: 3px 6px; }")
                             .arg(theme::colours().tooltip_bg.name(), theme::colours().tooltip_text.name()));
    label->ensurePolished();
    label->setText(wrap_lines(text, label->font()));
    if (!picture.isNull()) {
        auto* shown = new QLabel(win);
        shown->setObjectName(QStringLiteral("tooltip_picture"));
        shown->setAlignment(Qt::AlignCenter);
        shown->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: 1px solid %2; border-bottom: 0;"
                                            " padding: 4px; }")
                                 .arg(theme::colours().tooltip_bg.name(), theme::colours().tooltip_text.name()));
        shown->setPixmap(picture);
        layout->addWidget(shown);
        picture_ = shown;
    }
    layout->addWidget(label);
    win->adjustSize();

    const int w = win->width();
    const int h = win->height();
    const QRect screen = screen_for(QPoint(x_root, y_root), widget)->geometry();
    const int screen_right = screen.x() + screen.width();
    const int screen_bottom = screen.y() + screen.height();
    const int x = std::min(x_root + 16, screen_right - w - 8);
    int y = y_root + 22;
    if (y + h > screen_bottom - 8) {
        y = y_root - h - 10;  // no room below the pointer: go above it
    }
    win->move(std::max(x, screen.x()), std::max(y, screen.y()));
    win->show();
    win_ = win;
    label_ = label;
}

void TipWindow::hide()
{
    // The owner may already have destroyed the window; QPointer is then null.
    delete win_.data();
    win_.clear();
    label_.clear();
    picture_.clear();
}

}  // namespace tooltip

namespace {

QTimer* make_wait_timer(QObject* owner)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(QStringLiteral("after_id"));
    timer->setSingleShot(true);
    timer->setInterval(tooltip::DELAY_MS);
    return timer;
}

}  // namespace

Tooltip::Tooltip(QWidget* widget, const QString& text) :
    QObject(widget), widget_(widget), text_(text), after_id_(make_wait_timer(this))
{
    connect(after_id_, &QTimer::timeout, this,
            [this] { tooltip::TIP.show(widget_, tooltip::_truncate(text_), enter_pos_.x(), enter_pos_.y()); });
    widget->installEventFilter(this);
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != widget_) {
        _watch_pointer(event);
        return false;
    }
    switch (event->type()) {
    case QEvent::Enter:
        if (const auto* enter = dynamic_cast<const QEnterEvent*>(event)) {
            _on_enter(enter->globalPosition().toPoint());
        } else {
            _on_enter(QCursor::pos());
        }
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        _on_leave();
        break;
    default:
        break;
    }
    return false;  // the widget keeps its own handling of every event
}

// While waiting or shown, the pointer is watched across the application as
// well: a widget built under a resting pointer (the whole window is rebuilt on
// a language switch) is told that the pointer entered but may never be told
// that it left, because the toolkit was tracking a widget that is gone.
void Tooltip::_watch_pointer(QEvent* event)
{
    QPoint pointer;
    switch (event->type()) {
    case QEvent::MouseMove:
        pointer = static_cast<const QMouseEvent*>(event)->globalPosition().toPoint();
        break;
    case QEvent::Leave:
        pointer = QCursor::pos();
        break;
    default:
        return;
    }
    if (!widget_->isVisible() || !widget_->rect().contains(widget_->mapFromGlobal(pointer))) {
        _on_leave();
    }
}

void Tooltip::_on_enter(const QPoint& global_pos)
{
    enter_pos_ = global_pos;
    after_id_->start();
    qApp->installEventFilter(this);
}

void Tooltip::_on_leave()
{
    qApp->removeEventFilter(this);
    after_id_->stop();
    tooltip::TIP.hide();
}

TreeRowTooltip::TreeRowTooltip(QAbstractItemView* tree, TextForRow text_for_row) :
    QObject(tree),
    tree_(tree),
    viewport_(tree->viewport()),
    text_for_row_(std::move(text_for_row)),
    after_id_(make_wait_timer(this))
{
    connect(after_id_, &QTimer::timeout, this, &TreeRowTooltip::_show_pending);
    // Motion without a button held reaches the viewport only with tracking on.
    viewport_->setMouseTracking(true);
    viewport_->installEventFilter(this);
}

bool TreeRowTooltip::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the stored pointer: while the tree is being destroyed its
    // viewport still sends events, and the tree must not be called then.
    if (watched == viewport_) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            // While a button is held the user is clicking or dragging, not hovering.
            if (mouse->buttons() == Qt::NoButton) {
                _on_motion(mouse->position().toPoint(), mouse->globalPosition().toPoint());
            }
            break;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            _on_leave();
            break;
        default:
            break;
        }
    }
    return false;  // the tree keeps its own handling of every event
}

QModelIndex TreeRowTooltip::_row_at(const QPoint& pos) const
{
    // In a tree only the vertical position matters: probe at the viewport's
    // left edge. A grid of cells is probed where the pointer is.
    const bool rows = qobject_cast<const QTreeView*>(tree_) != nullptr;
    const QModelIndex index = tree_->indexAt(rows ? QPoint(0, pos.y()) : pos);
    return index.isValid() ? index.siblingAtColumn(0) : QModelIndex();
}

void TreeRowTooltip::_on_motion(const QPoint& viewport_pos, const QPoint& global_pos)
{
    const QModelIndex row = _row_at(viewport_pos);
    if (row == current_row_) {
        return;  // same row: a shown pop-up stays, a running wait goes on
    }
    current_row_ = row;
    after_id_->stop();
    tooltip::TIP.hide();
    if (row.isValid()) {
        pending_pos_ = global_pos;
        after_id_->start();
    }
}

void TreeRowTooltip::_on_leave()
{
    after_id_->stop();
    current_row_ = QPersistentModelIndex();
    tooltip::TIP.hide();
}

void TreeRowTooltip::_show_pending()
{
    if (!current_row_.isValid() || !text_for_row_) {
        return;  // the row went away while waiting
    }
    QString text;
    try {
        text = text_for_row_(current_row_);
    } catch (...) {
        return;  // a failing provider means the row has no tooltip
    }
    if (text.isEmpty()) {
        return;
    }
    const QPixmap picture = picture_for_row_ ? picture_for_row_(current_row_) : QPixmap();
    tooltip::TIP.show(tree_, tooltip::_truncate(text), pending_pos_.x(), pending_pos_.y(), picture);
}

}  // namespace sorvane
