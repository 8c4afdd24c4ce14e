#include "panes/completion_popup.h"

#include "completion/completion_service.h"
#include "completion/wildcard_names.h"
#include "panes/text_field.h"
#include "shell/i18n.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int VISIBLE_ROWS = 12;
constexpr int MAX_TAG_WIDTH_CHARS = 48;
// The tag column keeps this much however narrow the screen.
constexpr int MIN_TAG_WIDTH_CHARS = 8;
constexpr int COLUMN_GAP = 14;

enum Column { TAG_COLUMN = 0, SOURCE_COLUMN = 1, COUNT_COLUMN = 2 };

// The text of the field with its line breaks, index for index as the cursor counts.
QString raw_text(const QPlainTextEdit* field)
{
    QString raw = field->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

// The colour of a tag list's category as the lists' own tools show them
// (0 general, 1 artist, 3 copyright, 4 character, 5 meta), in a shade that
// reads on the list's background; invalid for other categories.
QColor category_colour(int category, bool dark)
{
    struct Shades {
        int category;
        const char* light;
        const char* dark;
    };
    static constexpr std::array<Shades, 5> shades{{
        {0, "#0a58b0", "#74b6ff"},
        {1, "#c01820", "#ff8080"},
        {3, "#8e1fa0", "#e394ff"},
        {4, "#167a2c", "#72d98a"},
        {5, "#a85400", "#ffb45a"},
    }};
    for (const Shades& shade : shades) {
        if (shade.category == category) {
            return QColor(QString::fromLatin1(dark ? shade.dark : shade.light));
        }
    }
    return {};
}

QColor mixed(const QColor& text, const QColor& base)
{
    return QColor::fromRgbF((text.redF() * 3 + base.redF() * 2) / 5, (text.greenF() * 3 + base.greenF() * 2) / 5,
                            (text.blueF() * 3 + base.blueF() * 2) / 5);
}

QString shown_tag(const completion::Completion& offer)
{
    return offer.alias.isEmpty() ? offer.text : offer.alias + u" → "_s + offer.text;
}

QString shown_count(const completion::Completion& offer)
{
    if (offer.count == 0 && !offer.note.isEmpty()) {
        return offer.note;
    }
    return short_count(offer.count);
}

bool is_enter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool is_modifier(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

// A key press that writes text (not a shortcut).
bool types_text(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return mods == Qt::NoModifier && !event->text().isEmpty() && event->text().front().isPrint();
}

}  // namespace

QString short_count(std::int64_t count)
{
    if (count >= 1'000'000) {
        return QString::number(static_cast<double>(count) / 1e6, 'f', 1) + u'M';
    }
    if (count >= 10'000) {
        return QString::number(count / 1000) + u'k';
    }
    if (count >= 1000) {
        return QString::number(static_cast<double>(count) / 1e3, 'f', 1) + u'k';
    }
    return QString::number(count);
}

CompletionPopup::CompletionPopup(QPlainTextEdit* field)
    : QObject(field)
    , field_(field)
{
    field_->installEventFilter(this);
    field_->viewport()->installEventFilter(this);
}

CompletionPopup::~CompletionPopup()
{
    if (watched_window_ != nullptr) {
        watched_window_->removeEventFilter(this);
    }
    delete list_.data();
}

bool CompletionPopup::is_open() const
{
    return list_ != nullptr && list_->isVisible();
}

void CompletionPopup::schedule_refresh()
{
    if (refresh_pending_) {
        return;
    }
    refresh_pending_ = true;
    // After the field has handled the key, so the text and cursor are the new ones.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Closing in the meantime (Esc, focus loss, Ctrl+Enter) cancels it.
            if (refresh_pending_) {
                refresh_pending_ = false;
                refresh();
            }
        },
        Qt::QueuedConnection);
}

bool CompletionPopup::composing() const
{
    const QTextLayout* layout = field_->textCursor().block().layout();
    return composing_ || (layout != nullptr && !layout->preeditAreaText().isEmpty());
}

void CompletionPopup::refresh()
{
    completion::Service* service = completion::Service::active();
    const QTextCursor cursor = field_->textCursor();
    if (service == nullptr || !service->settings().enabled || !field_->hasFocus() || field_->isReadOnly() ||
        !field_->isVisible() || composing() || cursor.hasSelection()) {
        close();
        return;
    }
    const QString text = raw_text(field_);
    // After `__` the list offers the library's wildcard names, from the first key on.
    if (const std::optional<completion::Piece> name = completion::wildcard_under_cursor(text, cursor.position())) {
        offers_ = service->complete_wildcard(name->text);
        wildcards_ = true;
        show_offers();
        return;
    }
    wildcards_ = false;
    const completion::Piece piece = completion::piece_under_cursor(text, cursor.position());
    if (piece.text.size() < service->settings().min_length) {
        close();
        return;
    }
    offers_ = service->complete(piece.text);
    // Offering exactly what is typed, as it is typed, would offer nothing.
    std::erase_if(offers_, [&piece](const completion::Completion& offer) {
        return offer.source == completion::Source::library && offer.text == piece.text;
    });
    show_offers();
}

void CompletionPopup::show_offers()
{
    if (offers_.empty()) {
        close();
        return;
    }
    ensure_list();
    fill();
    place();
    list_->show();
}

void CompletionPopup::close()
{
    refresh_pending_ = false;
    offers_.clear();
    if (list_ != nullptr) {
        list_->hide();
    }
    if (watched_window_ != nullptr) {
        watched_window_->removeEventFilter(this);
        watched_window_ = nullptr;
    }
}

void CompletionPopup::accept(int row)
{
    if (row < 0 || row >= static_cast<int>(offers_.size())) {
        return;
    }
    const completion::Completion offer = offers_[static_cast<std::size_t>(row)];
    completion::AcceptOptions options;
    if (const completion::Service* service = completion::Service::active()) {
        options = service->settings().accept_options();
    }
    const bool wildcard = wildcards_;
    close();
    const QString text = raw_text(field_);
    if (wildcard) {
        accept_wildcard(text, offer.text);
        return;
    }
    const completion::Piece piece = completion::piece_under_cursor(text, field_->textCursor().position());
    const completion::Accepted done = completion::accept(text, piece, offer, options);
    // accept() changes only the piece's range: the same change as one edit
    // of the field's own, so its undo takes the whole of it back at once.
    const qsizetype inserted = done.text.size() - text.size() + (piece.end - piece.start);
    QTextCursor edit(field_->document());
    edit.beginEditBlock();
    edit.setPosition(static_cast<int>(piece.start));
    edit.setPosition(static_cast<int>(piece.end), QTextCursor::KeepAnchor);
    edit.insertText(done.text.mid(piece.start, inserted));
    edit.endEditBlock();
    edit.setPosition(static_cast<int>(done.cursor));
    field_->setTextCursor(edit);
    field_->ensureCursorVisible();
}

// The reference typed so far, a closing `__` included, becomes the whole
// `__path__`, as one undo step; the cursor goes after it.
void CompletionPopup::accept_wildcard(const QString& text, const QString& reference)
{
    const std::optional<completion::Piece> name =
        completion::wildcard_under_cursor(text, field_->textCursor().position());
    if (!name.has_value()) {
        return;
    }
    QTextCursor edit(field_->document());
    edit.beginEditBlock();
    edit.setPosition(static_cast<int>(name->start));
    edit.setPosition(static_cast<int>(name->end), QTextCursor::KeepAnchor);
    edit.insertText(reference);
    edit.endEditBlock();
    field_->setTextCursor(edit);
    field_->ensureCursorVisible();
}

void CompletionPopup::ensure_list()
{
    if (list_ != nullptr) {
        return;
    }
    // A window of its own with no parent, so it stays out of the panes' widget tree.
    list_ = new QTreeWidget;
    list_->setObjectName(u"completion_popup"_s);
    list_->setFont(field_->font());
    // A tool tip's kind of window: shown without activation, so the field keeps the focus.
    list_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    list_->setAttribute(Qt::WA_ShowWithoutActivating);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setColumnCount(3);
    list_->setHeaderHidden(true);
    list_->header()->setStretchLastSection(false);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setFrameShape(QFrame::Box);
    // The current row stays marked as strongly as in an active window.
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { accept(list_->indexOfTopLevelItem(item)); });
}

void CompletionPopup::fill()
{
    const QPalette& palette = list_->palette();
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    // The source column in a colour between the text and the background.
    const QColor muted = mixed(palette.color(QPalette::Text), palette.color(QPalette::Base));
    list_->clear();
    for (const completion::Completion& offer : offers_) {
        auto* row = new QTreeWidgetItem(list_);
        row->setText(TAG_COLUMN, shown_tag(offer));
        row->setText(SOURCE_COLUMN, offer.source == completion::Source::library    ? t(u"ライブラリ"_s)
                                    : offer.source == completion::Source::wildcard ? t(u"ワイルドカード"_s)
                                                                                   : t(u"タグリスト"_s));
        row->setText(COUNT_COLUMN, shown_count(offer));
        row->setTextAlignment(COUNT_COLUMN, Qt::AlignRight | Qt::AlignVCenter);
        row->setForeground(SOURCE_COLUMN, muted);
        if (const QColor colour = category_colour(offer.category, dark); colour.isValid()) {
            row->setForeground(TAG_COLUMN, colour);
        }
    }
    list_->setCurrentItem(list_->topLevelItem(0));
}

void CompletionPopup::place()
{
    const QFontMetrics metrics = list_->fontMetrics();
    const int char_width = metrics.horizontalAdvance(u'0');
    const QScreen* screen = field_->screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
    // The source and count columns are sized first and kept whole; the tag
    // column takes what is left up to its own cap, and a longer tag is
    // shortened in its middle, so the other columns never leave the list or
    // the list the screen.
    int others = 2 * list_->frameWidth();
    if (static_cast<int>(offers_.size()) > VISIBLE_ROWS) {
        others += list_->verticalScrollBar()->sizeHint().width();
    }
    for (const int column : {SOURCE_COLUMN, COUNT_COLUMN}) {
        list_->resizeColumnToContents(column);
        const int column_width = list_->columnWidth(column) + COLUMN_GAP;
        list_->setColumnWidth(column, column_width);
        others += column_width;
    }
    list_->resizeColumnToContents(TAG_COLUMN);
    int tag_width = std::min(list_->columnWidth(TAG_COLUMN) + COLUMN_GAP, MAX_TAG_WIDTH_CHARS * char_width);
    if (room.isValid()) {
        tag_width = std::max(std::min(tag_width, room.width() - others), MIN_TAG_WIDTH_CHARS * char_width);
    }
    list_->setColumnWidth(TAG_COLUMN, tag_width);
    const int width = others + tag_width;
    const int rows = std::min(static_cast<int>(offers_.size()), VISIBLE_ROWS);
    const int row_height = std::max(list_->sizeHintForRow(0), metrics.height());
    const int height = rows * row_height + 2 * list_->frameWidth();
    list_->resize(width, height);

    const QRect cursor = field_->cursorRect();
    QPoint below = field_->viewport()->mapToGlobal(cursor.bottomLeft() + QPoint(0, 2));
    if (room.isValid()) {
        if (below.y() + height > room.bottom()) {
            below.setY(field_->viewport()->mapToGlobal(cursor.topLeft()).y() - height - 2);
        }
        below.setX(std::clamp(below.x(), room.left(), std::max(room.left(), room.right() - width)));
    }
    list_->move(below);
    anchor_ = field_->viewport()->mapToGlobal(QPoint());
    // The list follows no moving window: it closes when its window moves or hides.
    if (QWidget* window = field_->window(); window != watched_window_) {
        if (watched_window_ != nullptr) {
            watched_window_->removeEventFilter(this);
        }
        watched_window_ = window;
        window->installEventFilter(this);
    }
}

void CompletionPopup::move_current(int step)
{
    const int count = list_->topLevelItemCount();
    const int current = list_->indexOfTopLevelItem(list_->currentItem());
    const int next = ((current + step) % count + count) % count;
    list_->setCurrentItem(list_->topLevelItem(next));
}

// The keys of the list while it shows; every other key goes on to the field.
bool CompletionPopup::on_key(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) {
        // Ctrl+Enter, Shift+Enter and the like do what they do without the list.
        if (is_enter(event->key())) {
            close();
        }
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        move_current(-1);
        return true;
    case Qt::Key_Down:
        move_current(1);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept(list_->indexOfTopLevelItem(list_->currentItem()));
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return false;
    }
}

bool CompletionPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_window_) {
        const QEvent::Type type = event->type();
        const bool moved = (type == QEvent::Move || type == QEvent::Resize) &&
                           field_->viewport()->mapToGlobal(QPoint()) != anchor_;
        if (moved || type == QEvent::Hide || type == QEvent::WindowDeactivate) {
            close();
        }
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The list's keys reach it as key presses, before any shortcut of the window.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (is_open() && plain &&
            (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab || is_enter(key->key()) ||
             key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (is_emphasis_key(key)) {
            // A weight changes: the list closes instead of following the cursor.
            close();
            break;
        }
        if (is_open() && on_key(key)) {
            return true;
        }
        if ((is_open() && !is_modifier(key->key())) || types_text(key)) {
            schedule_refresh();
        }
        break;
    }
    case QEvent::InputMethod: {
        const auto* input = static_cast<QInputMethodEvent*>(event);
        composing_ = !input->preeditString().isEmpty();
        if (composing_) {
            close();
        } else if (!input->commitString().isEmpty()) {
            schedule_refresh();
        }
        break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
        close();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sorvane
