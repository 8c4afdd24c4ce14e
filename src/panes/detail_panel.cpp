/*
 * Shows one library item's prompt, negative prompt and note in editable fields beside an image
 * preview, with toolbar and copy-row buttons that act on the shown or selected items. Typing is
 * not written at once: each change becomes a PendingSave keyed by item and field. A single-shot
 * timer, or the library's pending-edits writer registered in the constructor, later calls
 * flush_pending_saves, which writes one edit per item. Library changes reach follow through a
 * subscription; it refills fields and the preview but leaves alone any field whose text is still
 * pending, and re-keys edits for items that moved to another category. The preview is decoded to
 * fit the laid-out box and is redrawn only when the box grows or shrinks by REDRAW_STEP or more.
 */
#include "panes/detail_panel.h"

#include "library/record_view.h"
#include "panes/image_decoding.h"
#include "panes/image_manager.h"
#include "panes/pasted_items.h"
#include "panes/prompt_highlighter.h"
#include "panes/prompt_try_dialog.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "panes/spelling_marks.h"
#include "widgets/context_menu.h"
#include "widgets/dialogs.h"
#include "widgets/dropped_files.h"
#include "widgets/input_dialog.h"
#include "widgets/tooltip.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <QScopeGuard>

#include <algorithm>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Width hint in characters for each field; the field's minimum width is then taken from the size
// hint this produces.
constexpr int FIELD_MIN_CHARS = 20;
constexpr int TEXT_ROWS = 6;
constexpr int NEG_ROWS = 4;
constexpr int NOTE_ROWS = 3;
constexpr int PREVIEW_INSET = 8;      // the picture keeps this much of the box free
// This is both the floor for the fitted size and the test for a box that is not laid out yet. In
// _render_image, a box of 60 + 8 = 68 pixels or less in either direction is drawn at
// config::THUMBNAIL_SIZE instead.
constexpr int PREVIEW_MIN_FIT = 60;   // a box this small is not laid out yet
// Example: a box going from 400 x 300 to 405 x 306 keeps the old picture, while a change to 408 x
// 300 redraws it.
constexpr int REDRAW_STEP = 8;        // smaller size changes keep the drawn picture

// Converts text to a UTF-8 std::string, the form that json::Value and the library's string
// arguments take here.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The preview box: its size comes from the layout alone; every change of it is
// reported. Its minimum height is a hint to the layout, not a size of its own,
// so before the first layout it is still small (and drawn for 480 x 480).
class PreviewBox final : public QWidget {
public:
    PreviewBox(std::function<void(const QSize&)> on_resize, QWidget* parent)
        : QWidget(parent)
        , on_resize_(std::move(on_resize))
    {
    }
    Q_DISABLE_COPY_MOVE(PreviewBox)

    QSize minimumSizeHint() const override { return {0, config::PREVIEW_HEIGHT}; }
    // Equal to the minimum, so the box asks for no more than that and grows only through its
    // Expanding size policy.
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Every resize is passed on; skipping small changes is left to the receiver,
        // _on_preview_resize.
        on_resize_(size());
    }

private:
    std::function<void(const QSize&)> on_resize_;
};

// Runs an action on a right press over the watched widget.
class RightPressFilter final : public QObject {
public:
    // The filter is parented to the watched widget, so it is destroyed with that widget and needs
    // no other owner.
    RightPressFilter(QWidget* watched, std::function<void(const QPoint&)> action)
        : QObject(watched)
        , action_(std::move(action))
    {
        watched->installEventFilter(this);
    }
    Q_DISABLE_COPY_MOVE(RightPressFilter)

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // Only presses are taken; releases, moves and double clicks go through to the widget
        // untouched.
        if (event->type() != QEvent::MouseButtonPress) {
            return false;
        }
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) {
            return false;
        }
        // The global position is passed because the action pops its menu up in screen coordinates.
        action_(mouse->globalPosition().toPoint());
        // Returning true consumes the right press, so the label does not handle it as well.
        return true;
    }

private:
    std::function<void(const QPoint&)> action_;
};

// Opens the folder in the desktop's default file manager; not waited for.
void open_folder(const QString& folder)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

// Asks the desktop's file manager to show the file selected in its folder:
// the freedesktop FileManager1 service on the session bus, or, when there is
// no such service, the folder opened with xdg-open. Never goes through a shell.
void show_in_file_manager(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, the folder is opened straight away.
    if (!bus.isConnected()) {
        open_folder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; an empty string is sent as the id.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher belongs to the application: the pane may be rebuilt before the answer comes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* done) {
        // Any error reply, such as no service answering or the call being refused, falls back to
        // opening the folder.
        if (done->isError()) {
            open_folder(folder);
        }
        // deleteLater is used rather than delete because the watcher is still inside the signal it
        // is emitting.
        done->deleteLater();
    });
}

// Files may be dropped on the pane; anything else is left alone.
void accept_file_drag(QDropEvent* event)
{
    // Called on both drag enter and drag move, so a copy action is offered only while the drag
    // carries at least one file path.
    if (dropped_file_paths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void show_no_item_selected(QWidget* parent)
{
    dialogs::information(parent, t(u"アイテム未選択"_s), t(u"先にアイテムを選択してください"_s));
}

}  // namespace

// --- construction -----------------------------------------------------------

DetailPanel::DetailPanel(QWidget* parent, DataStore& ds, GetSelectedCategory get_selected_category,
                         GetSelectedItems get_selected_items)
    : QWidget(parent)
    , ds_(ds)
    , get_selected_category_(std::move(get_selected_category))
    , get_selected_items_(std::move(get_selected_items))
    , pending_timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("detail_panel"));
    setAcceptDrops(true);
    // The single-shot timer is restarted by every edit, so the saves are written once typing has
    // paused for _save_delay_ms.
    pending_timer_->setSingleShot(true);
    pending_timer_->setInterval(_save_delay_ms);
    connect(pending_timer_, &QTimer::timeout, this, &DetailPanel::flush_pending_saves);
    // The library writes the typed text before any operation and any save.
    pending_writer_ = ds_.add_pending_edits_writer([this] { flush_pending_saves(); });
    // follow runs before the marks are rechecked, so the rechecks see the fields as already
    // refilled.
    following_ = ds_.subscribe([this](const LibraryChange& change) {
        follow(change);
        // A wildcard the fields name may have come, gone or been renamed.
        text_marks_->recheck();
        neg_marks_->recheck();
    });

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    _build_toolbar(root);
    _build_middle(root);
    _build_copy_row(root);
    tray_area_ = new QWidget(this);
    tray_area_->setObjectName(QStringLiteral("tray_area"));
    // The middle row (stretch 3) and the tray area (stretch 2) share the spare height 3:2; the
    // toolbar and copy row get none of it.
    root->addWidget(tray_area_, 2);

    // Puts the preview into its state for an empty reference before any item is shown.
    _show_image(QString());
}

// The command is passed as a pointer to member, so every toolbar and copy-row button is wired the
// same way: clicked calls it on this panel.
QPushButton* DetailPanel::_add_button(QBoxLayout* row, const QString& label, const QString& name, const QString& tip,
                                      void (DetailPanel::*action)())
{
    auto* button = new QPushButton(label, this);
    button->setObjectName(name);
    new Tooltip(button, tip);
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    row->addWidget(button);
    return button;
}

void DetailPanel::_build_toolbar(QBoxLayout* root)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    _add_button(row, t(u"登録"_s), u"register_button"_s,
                t(u"選択中のカテゴリに新しいアイテムを登録します。(Ctrl+N)"_s), &DetailPanel::register_new);
    _add_button(row, t(u"編集"_s), u"edit_button"_s,
                t(u"選択中のアイテムを編集ウィンドウで開きます。\n右側の各欄に直接入力しても保存されます。"_s),
                &DetailPanel::edit_current);
    _add_button(row, t(u"名前"_s), u"rename_button"_s, t(u"選択中のアイテムの登録名だけを変更します。(F2)"_s),
                &DetailPanel::rename_current);
    _add_button(row, t(u"削除"_s), u"delete_button"_s,
                t(u"選択中のアイテムを削除します。(Delete)\n複数選択している場合はまとめて削除します。\n紐づいた画像ファイルは残ります。"_s),
                &DetailPanel::delete_current);
    row->addStretch(1);
    root->addLayout(row, 0);
}

void DetailPanel::_build_middle(QBoxLayout* root)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(_build_fields_column(), 1);
    // The fields column takes all spare width; the image column keeps its own width, which is at
    // least config::IMAGE_PANE_WIDTH.
    row->addWidget(_build_image_column(), 0);
    root->addLayout(row, 3);
}

QWidget* DetailPanel::_build_fields_column()
{
    auto* column_widget = new QWidget(this);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Stretches 3, 2 and 2 split the column's height among the prompt, negative prompt and note
    // fields.
    text_view_ = _add_field(column, t(u"プロンプト"_s), TEXT_ROWS, "text", 3);
    neg_view_ = _add_field(column, t(u"ネガティブプロンプト"_s), NEG_ROWS, "neg", 2);
    note_view_ = _add_field(column, t(u"備考"_s), NOTE_ROWS, "note", 2);
    // Completion and the emphasis keys are given to the two prompt fields only; the note field
    // gets neither.
    text_view_->enable_completion();
    neg_view_->enable_completion();
    text_view_->enable_emphasis_keys();
    neg_view_->enable_emphasis_keys();
    text_marks_ = mark_prompt_problems(text_view_, ds_);
    neg_marks_ = mark_prompt_problems(neg_view_, ds_);
    // The shown item's own phrases do not vouch for their spelling.
    const auto stored_item_text = [this] {
        const json::Object* item = _current_record();
        // The stored texts are read from the record, not from the fields, so they are what was
        // last written. The result is empty while no item is shown.
        return item == nullptr ? QString() : ItemView(item).text() + u'\n' + ItemView(item).neg();
    };
    set_spelling_own_text(text_view_, stored_item_text);
    set_spelling_own_text(neg_view_, stored_item_text);
    // With WidgetShortcut context, Ctrl+E fires only while that field has the focus, so each field
    // runs its own try command.
    const auto try_key = [this](PromptTextEdit* view, void (DetailPanel::*command)()) {
        auto* key = new QShortcut(QKeySequence(u"Ctrl+E"_s), view);
        key->setContext(Qt::WidgetShortcut);
        connect(key, &QShortcut::activated, this, command);
    };
    try_key(text_view_, &DetailPanel::try_text);
    try_key(neg_view_, &DetailPanel::try_neg);
    return column_widget;
}

PromptTextEdit* DetailPanel::_add_field(QBoxLayout* column, const QString& label, int rows, const char* field,
                                        int stretch)
{
    auto* block = new QVBoxLayout;
    block->setContentsMargins(6, 0, 6, 4);
    block->setSpacing(0);
    auto* caption = new QLabel(label, this);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    block->addWidget(caption, 0);

    auto* view = new PromptTextEdit(FIELD_MIN_CHARS, rows, this);
    view->setObjectName(QString::fromLatin1(field) + u"_view"_s);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Fixes the minimum width at the width hint that comes from FIELD_MIN_CHARS.
    view->setMinimumWidth(view->sizeHint().width());
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QMenu* menu = attach_context_menu(view);
    menu->addSeparator();
    QAction* fill = menu->addAction(t(u"貼り付けで空欄を埋める"_s), this, &DetailPanel::fill_empty_from_clipboard);
    fill->setObjectName(u"fill_from_pasted_text_action"_s);
    // Files dropped on a field take the same image-attach path as files dropped on the pane.
    view->set_file_drop_handler([this](const QStringList& paths) { _on_image_drop(paths); });
    // Every text change reaches _on_field_modified, including the ones _fill makes; loading_ tells
    // those apart there.
    connect(view, &QPlainTextEdit::textChanged, this, [this, view, field] { _on_field_modified(view, field); });
    block->addWidget(view, 1);
    column->addLayout(block, stretch);
    return view;
}

QWidget* DetailPanel::_build_image_column()
{
    auto* column_widget = new QWidget(this);
    column_widget->setMinimumWidth(config::IMAGE_PANE_WIDTH);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* caption = new QLabel(t(u"画像プレビュー"_s), column_widget);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(caption, 0);

    preview_box_ = new PreviewBox([this](const QSize& size) { _on_preview_resize(size); }, column_widget);
    preview_box_->setObjectName(QStringLiteral("preview_box"));
    preview_box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* inside = new QVBoxLayout(preview_box_);
    inside->setContentsMargins(0, 0, 0, 0);
    image_label_ = new QLabel(preview_box_);
    image_label_->setObjectName(QStringLiteral("image_label"));
    image_label_->setFrameStyle(QFrame::Box | QFrame::Sunken);  // a groove
    image_label_->setAlignment(Qt::AlignCenter);
    // The picture never sizes the box: the layout alone does.
    image_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    inside->addWidget(image_label_);
    // A right press on the picture opens the image menu at the pointer.
    new RightPressFilter(image_label_, [this](const QPoint& pos) { _show_image_menu(pos); });

    auto* box_row = new QVBoxLayout;
    box_row->setContentsMargins(0, 2, 0, 2);
    box_row->addWidget(preview_box_);
    column->addLayout(box_row, 1);

    column->addWidget(_build_generation_button(column_widget), 0);
    auto* remove = new QPushButton(t(u"画像削除"_s), column_widget);
    remove->setObjectName(QStringLiteral("delete_image_button"));
    new Tooltip(remove,
                t(u"このアイテムから画像の紐づけを外します。\nこのツールが管理しているフォルダ内の画像のみ実ファイルも削除します。"_s));
    connect(remove, &QPushButton::clicked, this, &DetailPanel::delete_image);
    column->addWidget(remove, 0);
    return column_widget;
}

void DetailPanel::_build_copy_row(QBoxLayout* root)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(1);
    _add_button(row, t(u"コピー"_s), u"copy_button"_s,
                t(u"プロンプトをクリップボードにコピーします。\n末尾に「, 」が自動で付きます。"_s), &DetailPanel::copy_text);
    _add_button(row, t(u"ネガコピー"_s), u"copy_neg_button"_s,
                t(u"ネガティブプロンプトをクリップボードにコピーします。\n末尾に「, 」が自動で付きます。"_s),
                &DetailPanel::copy_neg);
    _add_button(row, t(u"Trayへ追加"_s), u"add_tray_button"_s,
                t(u"プロンプトを下のTrayに1行追加します。(Ctrl+Enter)\n同じ内容が既にある場合は追加しません。"_s),
                &DetailPanel::add_to_tray);
    _add_button(row, t(u"ネガTrayへ追加"_s), u"add_neg_tray_button"_s,
                t(u"ネガティブプロンプトを下のネガTrayに1行追加します。"_s), &DetailPanel::add_to_neg_tray);
    _add_button(row, t(u"試す"_s), u"try_button"_s,
                t(u"プロンプトのバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)"_s),
                &DetailPanel::try_text);
    _add_button(row, t(u"ネガ試す"_s), u"try_neg_button"_s,
                t(u"ネガティブプロンプトのバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)"_s),
                &DetailPanel::try_neg);
    row->addStretch(1);
    root->addLayout(row, 0);
}

// --- showing an item --------------------------------------------------------

const json::Object* DetailPanel::_current_record() const
{
    // Null when either id is missing, or when the library no longer has that item in that
    // category.
    if (!current_cat_id_ || !current_item_id_) {
        return nullptr;
    }
    return ds_.get_item(*current_cat_id_, *current_item_id_);
}

QString DetailPanel::_current_image_ref() const
{
    return ItemView(_current_record()).image();
}

void DetailPanel::_fill(PromptTextEdit* view, const QString& text)
{
    // Raises loading_ only for the duration of setPlainText, and the destructor lowers it even if
    // that call throws. This way the textChanged it causes is not taken for typing.
    struct Loading {
        bool& flag;
        explicit Loading(bool& f) : flag(f) { flag = true; }
        ~Loading() { flag = false; }
        Q_DISABLE_COPY_MOVE(Loading)
    } loading(loading_);
    view->setPlainText(text);
    // The filled text starts out as unmodified.
    view->document()->setModified(false);
}

void DetailPanel::_fill_all(const json::Object* record)
{
    const ItemView item(record);
    _fill(text_view_, item.text());
    _fill(neg_view_, item.neg());
    _fill(note_view_, item.note());
}

void DetailPanel::set_item(const std::string& category_id, const std::string& item_id)
{
    // Writes the typed text of the previous item while it is still the one shown, before the ids
    // change.
    ds_.write_pending_edits();
    current_cat_id_ = category_id;
    current_item_id_ = item_id;
    const json::Object* record = ds_.get_item(category_id, item_id);
    _fill_all(record);
    _show_image(ItemView(record).image());
}

void DetailPanel::clear()
{
    ds_.write_pending_edits();
    current_cat_id_.reset();
    current_item_id_.reset();
    _fill_all(nullptr);
    _show_image(QString());
}

void DetailPanel::follow(const LibraryChange& change)
{
    // Only changes that touch the shown item's category matter here.
    if (!current_cat_id_ || !current_item_id_ || !change.touches(*current_cat_id_)) {
        return;
    }
    // Re-tracking comes first, so an item that was moved to another category is found there
    // instead of being treated as gone.
    _follow_moved_item();
    const json::Object* record = _current_record();
    if (record == nullptr) {
        // The item is gone (deleted, or undone); the category stays.
        current_item_id_.reset();
        // Every pending edit is dropped, and the timer is stopped so it cannot flush them
        // afterwards.
        pending_timer_->stop();
        pending_saves_.clear();
        _fill_all(nullptr);
        _show_image(QString());
        return;
    }
    // Typed text was written before the change, so the fields can take the
    // record as it is now; a field whose text could not be written keeps it.
    const ItemView item(record);
    const ItemRef shown{*current_cat_id_, *current_item_id_};
    const auto refill = [&](PromptTextEdit* view, const char* field) {
        // waiting means an edit for this item and field is still pending, so the field's own text
        // is newer than the record's.
        const bool waiting = std::any_of(pending_saves_.begin(), pending_saves_.end(), [&](const PendingSave& p) {
            return p.item == shown && p.field == field;
        });
        const QString text = item.qtext_of(field);
        // The field is refilled only on a real difference, because setPlainText resets the cursor
        // and undo history of an unchanged field.
        if (!waiting && view->toPlainText() != text) {
            _fill(view, text);
        }
    };
    refill(text_view_, "text");
    refill(neg_view_, "neg");
    refill(note_view_, "note");
    // The picture is decoded again only when the image reference changed.
    if (item.image() != shown_ref_) {
        _show_image(item.image());
    }
}

// --- auto-save --------------------------------------------------------------

ItemRef DetailPanel::_where_now(const ItemRef& item) const
{
    // If the item is still where it was, the reference stands. Otherwise the item is looked up by
    // id across categories, and if no category has it, the old reference is returned unchanged.
    if (ds_.get_item(item.category_id, item.item_id) != nullptr) {
        return item;
    }
    const std::optional<std::string> category = ds_.find_item_category(item.item_id);
    return category ? ItemRef{*category, item.item_id} : item;
}

void DetailPanel::_follow_moved_item()
{
    if (!current_cat_id_ || !current_item_id_) {
        return;
    }
    const ItemRef shown{*current_cat_id_, *current_item_id_};
    const ItemRef now = _where_now(shown);
    if (now == shown) {
        return;
    }
    // Only the category changes, since the item id stays the same. Pending edits under the old
    // place are re-keyed so they group with later ones.
    current_cat_id_ = now.category_id;
    for (PendingSave& save : pending_saves_) {
        if (save.item == shown) {
            save.item = now;
        }
    }
}

void DetailPanel::_on_field_modified(PromptTextEdit* view, const char* field)
{
    // The modified flag is cleared on every change, whether or not the change is saved.
    view->document()->setModified(false);
    if (loading_ || !current_cat_id_ || !current_item_id_) {
        return;  // the text stays in the field and is never written
    }
    // The item may have been moved to another category while it was shown.
    _follow_moved_item();
    const ItemRef item{*current_cat_id_, *current_item_id_};
    const QString text = view->text();
    // Example: typing "a" and then "b" in the note adds one entry and then only replaces its text,
    // and each keystroke restarts the timer. There is only ever one entry per item and field.
    const auto entry = std::find_if(pending_saves_.begin(), pending_saves_.end(),
                                    [&](const PendingSave& p) { return p.item == item && p.field == field; });
    if (entry != pending_saves_.end()) {
        entry->text = text;
    } else if (text != ItemView(_current_record()).qtext_of(field)) {
        pending_saves_.push_back(PendingSave{item, field, text});
    } else {
        return;  // a notification that left the item's text as it is
    }
    pending_timer_->start();
}

void DetailPanel::flush_pending_saves()
{
    // The library calls back here before the writes below change it.
    if (flushing_) {
        return;
    }
    // Stopping the timer means a flush forced by a command is not repeated when the timer would
    // have fired.
    pending_timer_->stop();
    _follow_moved_item();
    if (pending_saves_.empty()) {
        return;
    }
    flushing_ = true;
    // The guard lowers flushing_ on every exit, including an exception thrown from edit_item.
    const auto done = qScopeGuard([this] { flushing_ = false; });

    // One write per item, items in the order they were first typed into, so
    // that text typed for one item never lands on another.
    std::vector<std::pair<ItemRef, ItemFields>> groups;
    for (const PendingSave& save : pending_saves_) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == save.item; });
        if (group == groups.end()) {
            groups.emplace_back(save.item, ItemFields{});
            group = std::prev(groups.end());
        }
        group->second.emplace_back(save.field, json::Value(utf8(save.text)));
    }
    // An edit leaves the pending list only once it is written: when a write
    // fails, that item's edits and those not yet tried wait for the next flush.
    for (const auto& [item, fields] : groups) {
        // Text typed before a move reaches the item in the category it went to.
        const ItemRef target = _where_now(item);
        // The erase runs only after edit_item returns, so an exception leaves this group and every
        // later one pending.
        ds_.edit_item(target.category_id, target.item_id, fields);
        // Entries are erased by the key they carry, not by the target found through the lookup.
        std::erase_if(pending_saves_, [&](const PendingSave& p) { return p.item == item; });
    }
}

// --- item commands ----------------------------------------------------------

void DetailPanel::register_new()
{
    // A missing callback counts as no category being selected.
    const std::optional<std::string> category = get_selected_category_ ? get_selected_category_() : std::nullopt;
    if (!category) {
        dialogs::information(this, t(u"カテゴリ未選択"_s), t(u"先にカテゴリを選択してください"_s));
        return;
    }
    const std::optional<ItemTexts> texts = RegisterDialog::ask(this, t(u"登録"_s), nullptr, &ds_);
    if (!texts) {
        return;
    }
    const std::string id =
        ds_.add_item(*category, utf8(texts->title), utf8(texts->text), utf8(texts->neg), utf8(texts->note));
    // The new item is shown at once; set_item first writes any pending edits of the previous item.
    set_item(*category, id);
}

void DetailPanel::edit_current()
{
    if (!current_cat_id_ || !current_item_id_) {
        return;
    }
    // Whatever was typed into the fields is written first, so the dialog shows it.
    ds_.write_pending_edits();
    // The ids are copied before the dialog runs, because library changes during it can reset the
    // current item id through follow.
    const std::string category = *current_cat_id_;
    const std::string item = *current_item_id_;
    const std::optional<ItemTexts> texts = RegisterDialog::ask(this, t(u"編集"_s), ds_.get_item(category, item), &ds_);
    if (!texts) {
        return;
    }
    // All four texts are written in one edit, changed or not, and follow then refills the fields.
    ds_.edit_item(category, item,
                  {{"title", json::Value(utf8(texts->title))},
                   {"text", json::Value(utf8(texts->text))},
                   {"neg", json::Value(utf8(texts->neg))},
                   {"note", json::Value(utf8(texts->note))}});
}

void DetailPanel::rename_current()
{
    if (!current_cat_id_ || !current_item_id_) {
        return;
    }
    const std::string category = *current_cat_id_;
    const std::string item = *current_item_id_;
    // The prompt starts with the current title; cancelling it leaves the name unchanged.
    const std::optional<QString> title = ask_text(window(), t(u"名前変更"_s), t(u"新しい登録名:"_s),
                                                  ItemView(_current_record()).title());
    if (!title) {
        return;
    }
    ds_.rename_item(category, item, utf8(*title));
}

void DetailPanel::delete_current()
{
    // With more than one item selected and a bulk handler set, the whole selection goes to that
    // handler without a question from this panel. Otherwise only the shown item is deleted, after
    // a yes/no question.
    if (get_selected_items_ && bulk_delete_callback) {
        const std::vector<ItemRef> selected = get_selected_items_();
        if (selected.size() > 1) {
            bulk_delete_callback(selected);
            return;
        }
    }
    if (!current_cat_id_ || !current_item_id_) {
        return;
    }
    const QString question = t(u"「{title}」を削除しますか？\n\n（削除後 Ctrl+Z で元に戻せます）"_s,
                               {{u"title"_s, ItemView(_current_record()).title()}});
    if (!dialogs::ask_yes_no(this, t(u"削除確認"_s), question)) {
        return;
    }
    // Typed text is written first (by the library), so undoing the deletion brings it back too.
    ds_.delete_item(*current_cat_id_, *current_item_id_);
}

void DetailPanel::_copy_field(std::string_view field)
{
    // What was typed in the last 300 ms is what the user means to copy.
    ds_.write_pending_edits();
    const json::Object* record = _current_record();
    if (record == nullptr) {
        return;
    }
    // The record's text is copied, which after the write includes what was typed, and ", " is
    // appended to it.
    QApplication::clipboard()->setText(ItemView(record).qtext_of(field) + u", "_s);
}

void DetailPanel::fill_empty_from_clipboard()
{
    if (!current_cat_id_ || !current_item_id_ || _current_record() == nullptr) {
        dialogs::information(this, t(u"アイテム未選択"_s), t(u"先にアイテムを選択してください"_s));
        return;
    }
    const ItemRef item{*current_cat_id_, *current_item_id_};
    if (const std::optional<QString> text = pasted_items::clipboard_text_or_say(this)) {
        // The fields follow the change.
        pasted_items::fill_empty_fields(this, ds_, item, *text);
    }
}

void DetailPanel::copy_text()
{
    _copy_field("text");
}

void DetailPanel::copy_neg()
{
    _copy_field("neg");
}

// With more than one item selected, the result is every selected item that still exists. Otherwise
// it is the shown item only, or nothing at all.
std::vector<const json::Object*> DetailPanel::_selected_items() const
{
    std::vector<const json::Object*> records;
    if (get_selected_items_) {
        const std::vector<ItemRef> refs = get_selected_items_();
        if (refs.size() > 1) {
            for (const ItemRef& ref : refs) {
                if (const json::Object* record = ds_.get_item(ref.category_id, ref.item_id)) {
                    records.push_back(record);
                }
            }
            return records;
        }
    }
    if (const json::Object* record = _current_record()) {
        records.push_back(record);
    }
    return records;
}

void DetailPanel::_send_to_tray(const TrayAddCallback& callback, std::string_view field)
{
    if (!callback) {
        return;
    }
    ds_.write_pending_edits();
    // Texts are taken before the first call: a tray's listener may change the library.
    QStringList prompts;
    for (const json::Object* record : _selected_items()) {
        prompts << ItemView(record).qtext_of(field);
    }
    for (const QString& prompt : prompts) {
        callback(prompt);
    }
}

void DetailPanel::add_to_tray()
{
    _send_to_tray(tray_add_callback, "text");
}

void DetailPanel::add_to_neg_tray()
{
    _send_to_tray(neg_tray_add_callback, "neg");
}

void DetailPanel::try_text()
{
    _try_field(text_view_, tray_add_callback);
}

void DetailPanel::try_neg()
{
    _try_field(neg_view_, neg_tray_add_callback);
}

void DetailPanel::_try_field(PromptTextEdit* view, const TrayAddCallback& callback)
{
    // Without a tray callback, add stays empty and is passed on that way.
    PromptTryDialog::AddToTray add;
    if (callback) {
        add = [callback](const QStringList& prompts) {
            for (const QString& prompt : prompts) {
                callback(prompt);
            }
        };
    }
    // The text in the field is tried, whether it has been written or not, rather than the stored
    // record.
    open_prompt_try(this, ds_, view->text(), std::move(add));
}

// --- images -----------------------------------------------------------------

void DetailPanel::_show_image(const QString& reference)
{
    // shown_ref_ is what follow compares with the record's image to decide whether to redraw.
    shown_ref_ = reference;
    shown_path_ = image_manager::resolve_path(reference);
    _read_generation_data();
    _render_image();
}

void DetailPanel::_render_image()
{
    // With no resolved path, the old picture is dropped and the label shows its no-image text.
    if (!shown_path_) {
        picture_ = QPixmap();
        image_label_->setText(t(u"(画像なし)"_s));
        return;
    }
    // Example: a 300 x 400 box asks for a 292 x 392 picture. A 50 x 400 box gives a width of 60,
    // so both sides fall back to the thumbnail size.
    int width = std::max(preview_box_->width() - PREVIEW_INSET, PREVIEW_MIN_FIT);
    int height = std::max(preview_box_->height() - PREVIEW_INSET, PREVIEW_MIN_FIT);
    if (width <= PREVIEW_MIN_FIT || height <= PREVIEW_MIN_FIT) {
        width = config::THUMBNAIL_SIZE;  // not laid out yet
        height = config::THUMBNAIL_SIZE;
    }
    const QImage image = image_decoding::read_fitted(*shown_path_, QSize(width, height));
    // A null decoded image and a failed pixmap conversion both end in the failure text.
    if (image.isNull()) {
        _show_render_failure();
        return;
    }
    QPixmap picture = QPixmap::fromImage(image);
    if (picture.isNull()) {
        _show_render_failure();
        return;
    }
    picture_ = std::move(picture);
    // The pixmap is kept in picture_ until the next render or failure replaces it.
    image_label_->setPixmap(picture_);
}

void DetailPanel::_show_render_failure()
{
    picture_ = QPixmap();
    image_label_->setText(t(u"(読み込み失敗)"_s));
}

void DetailPanel::_on_preview_resize(const QSize& size)
{
    if (!shown_path_) {
        return;
    }
    // Changes under REDRAW_STEP in both directions keep the drawn picture. The very first report
    // always draws, since last_preview_size_ starts out empty.
    if (last_preview_size_ && std::abs(size.width() - last_preview_size_->width()) < REDRAW_STEP &&
        std::abs(size.height() - last_preview_size_->height()) < REDRAW_STEP) {
        return;
    }
    last_preview_size_ = size;
    _render_image();
}

void DetailPanel::_show_image_menu(const QPoint& global_pos)
{
    if (!current_cat_id_ || !current_item_id_) {
        return;
    }
    // popup returns at once, and the menu deletes itself when it closes.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("image_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(menu_qfont(this));
    menu->addAction(t(u"画像を選択して登録..."_s), this, &DetailPanel::choose_image);
    // The replace, open-location and delete entries appear only when the item has an image
    // reference; both select entries run choose_image.
    if (!_current_image_ref().isEmpty()) {
        menu->addAction(t(u"画像を差し替え..."_s), this, &DetailPanel::choose_image);
        menu->addSeparator();
        menu->addAction(t(u"保存場所を開く"_s), this, &DetailPanel::open_image_location);
        menu->addSeparator();
        menu->addAction(t(u"画像を削除"_s), this, &DetailPanel::delete_image);
    }
    menu->popup(global_pos);
}

bool DetailPanel::_attach_image(const QString& source)
{
    QString reference;
    // An ImportError is shown to the user, and the item is left unchanged when the import fails.
    try {
        reference = image_decoding::import_decodable(source);
    } catch (const image_manager::ImportError& error) {
        dialogs::critical(this, t(u"画像の登録に失敗しました"_s), error.message());
        return false;
    }
    // The preview follows the change.
    ds_.edit_item(*current_cat_id_, *current_item_id_, {{"image", json::Value(utf8(reference))}});
    return true;
}

void DetailPanel::choose_image()
{
    if (!current_cat_id_ || !current_item_id_) {
        show_no_item_selected(this);
        return;
    }
    const QStringList filters{t(u"画像ファイル"_s) + u" ("_s + image_manager::image_file_patterns() + u')',
                              dialogs::all_files_filter()};
    const QString path = dialogs::open_file_name(this, t(u"画像を選択"_s), QString(), filters);
    if (path.isEmpty()) {
        return;
    }
    // "All files" lets any file be picked: it passes the same checks as a drop.
    const QString chosen = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (image_decoding::refuse_unattachable(this, chosen, false)) {
        return;
    }
    _attach_image(chosen);
}

void DetailPanel::_on_image_drop(const QStringList& paths)
{
    if (!current_cat_id_ || !current_item_id_) {
        show_no_item_selected(this);
        return;
    }
    if (paths.isEmpty()) {
        return;
    }
    // Only the first dropped path is used; any others are ignored.
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(paths.first()));
    if (image_decoding::refuse_unattachable(this, path, true)) {
        return;
    }
    // Prompts are offered only for drops, and only when attaching succeeded.
    if (_attach_image(path)) {
        _offer_prompts_of_image();
    }
}

void DetailPanel::open_image_location()
{
    const QString reference = _current_image_ref();
    if (reference.isEmpty()) {
        return;
    }
    const std::optional<QString> path = image_manager::resolve_path(reference);
    if (!path) {
        dialogs::warning(this, t(u"ファイルなし"_s), t(u"画像ファイルが見つかりません"_s));
        return;
    }
    // An absolute path is passed so the file URI sent over D-Bus is complete.
    show_in_file_manager(QFileInfo(*path).absoluteFilePath());
}

void DetailPanel::delete_image()
{
    const QString reference = _current_image_ref();
    if (reference.isEmpty()) {
        return;
    }
    const ItemRef current{*current_cat_id_, *current_item_id_};
    image_manager::delete_if_unused(ds_, reference, current);
    // The item's image is then set to an empty string, and follow reacts by showing the empty
    // preview.
    ds_.edit_item(current.category_id, current.item_id, {{"image", json::Value(std::string())}});
}

// --- file drops -------------------------------------------------------------

void DetailPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Enter and move both accept only file drags, so the drop cursor matches what dropEvent will
    // take.
    accept_file_drag(event);
}

void DetailPanel::dragMoveEvent(QDragMoveEvent* event)
{
    accept_file_drag(event);
}

void DetailPanel::dropEvent(QDropEvent* event)
{
    // Checked again at drop time; a drop without files is ignored rather than accepted.
    const QStringList paths = dropped_file_paths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    _on_image_drop(paths);
}

}  // namespace sorvane
