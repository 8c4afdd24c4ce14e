#include "panes/tray_panel.h"

#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "library/line_breaks.h"
#include "panes/prompt_highlighter.h"
#include "panes/prompt_try_dialog.h"
#include "panes/text_field.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "widgets/tooltip.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStringDecoder>
#include <QStringView>
#include <QTextCursor>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int MIN_CHARS = 10;
constexpr int HEADER_POINT_SIZE = 10;
const QString BREAK_WORD = QStringLiteral("BREAK");

// The tray's text field: Ctrl+Shift+Enter inserts the separator instead of a line break.
class TrayTextEdit final : public PromptTextEdit {
public:
    TrayTextEdit(std::function<void()> on_break, QWidget* parent)
        : PromptTextEdit(MIN_CHARS, config::TRAY_TEXT_ROWS, parent)
        , on_break_(std::move(on_break))
    {
    }
    Q_DISABLE_COPY_MOVE(TrayTextEdit)

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods =
            event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (enter && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            on_break_();
            event->accept();
            return;
        }
        PromptTextEdit::keyPressEvent(event);
    }

private:
    std::function<void()> on_break_;
};

bool is_trailing_mark(QChar c)
{
    return c == u',' || c == u'、' || c == u' ';
}

// White-space runs become one space, both ends trimmed; then trailing commas,
// ideographic commas and spaces go, with any white space before each.
QString normalize(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool pending_space = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.isEmpty()) {
            out += u' ';
        }
        pending_space = false;
        out += c;
    }
    while (!out.isEmpty() && is_trailing_mark(out.back())) {
        out.chop(1);
        while (!out.isEmpty() && out.back().isSpace()) {
            out.chop(1);
        }
    }
    return out;
}

bool is_blank(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

// What the text before the insertion cursor looks like, as far as the choice
// of a separator before the next prompt depends on it.
struct Before {
    bool empty;
    bool blank;
    QChar last;

    explicit Before(const QString& text)
        : empty(text.isEmpty())
        , blank(is_blank(text))
        , last(text.isEmpty() ? QChar() : text.back())
    {
    }
    // The text before the cursor once `inserted` (holding a prompt) has gone in.
    void after_insert(const QString& inserted)
    {
        empty = blank = false;
        last = inserted.back();
    }
};

// The separator that goes before a prompt inserted after `before`: a line
// break ending an unfinished line in one-per-line mode; ", " after anything
// but white space, a space or a comma in comma mode.
QString separator_for(const Before& before, bool one_per_line)
{
    if (one_per_line) {
        return !before.empty && before.last != u'\n' ? u"\n"_s : QString();
    }
    return !before.blank && before.last != u' ' && before.last != u',' ? u", "_s : QString();
}

// Calls piece(view) for each run of text between line breaks and commas, the
// pieces that the duplicate test compares.
template <typename F>
void for_each_piece(QStringView text, F piece)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' || text[i] == u',') {
            piece(text.mid(start, i - start));
            start = i + 1;
        }
    }
    piece(text.mid(start));
}

// The normalised comma parts of a tray's text while prompts go in at one
// point of it, counted so that a part can be taken out again. An insertion
// only changes the pieces around the point: the open piece before it (from
// the last line break or comma) joins the first piece after it, so only
// these are recounted, and a bulk insertion costs the length of what it
// adds instead of the length of the tray at every prompt.
class PartCounter {
public:
    PartCounter(QStringView before, QStringView after)
    {
        qsizetype pieces = 0;
        for_each_piece(before, [&](QStringView piece) {
            if (pieces++ > 0) {
                count(open_, +1);  // a complete piece before the point
            }
            open_ = piece.toString();
        });
        pieces = 0;
        for_each_piece(after, [&](QStringView piece) {
            if (pieces++ == 0) {
                tail_ = piece.toString();
            } else {
                count(piece, +1);
            }
        });
        count(QString(open_ + tail_), +1);
    }

    bool contains(const QString& part) const { return counts_.value(part) > 0; }

    // Records `text` as inserted at the point.
    void insert(const QString& text)
    {
        count(QString(open_ + tail_), -1);
        const QString joined = open_ + text;
        qsizetype pieces = 0;
        QStringView last;
        for_each_piece(joined, [&](QStringView piece) {
            if (pieces++ > 0) {
                count(last, +1);
            }
            last = piece;
        });
        open_ = last.toString();
        count(QString(open_ + tail_), +1);
    }

private:
    void count(QStringView piece, int delta)
    {
        const QString part = normalize(piece);
        if (!part.isEmpty()) {
            counts_[part] += delta;
        }
    }

    QHash<QString, int> counts_;
    QString open_;
    QString tail_;
};

// Lines holding anything but white space in an existing file read as UTF-8;
// 0 when it cannot be opened or is not UTF-8 text.
int count_filled_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return 0;
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return 0;
    }
    int count = 0;
    bool filled = false;
    for (const QChar c : text) {
        if (is_line_break(c)) {
            count += filled ? 1 : 0;
            filled = false;
        } else if (!c.isSpace()) {
            filled = true;
        }
    }
    return count + (filled ? 1 : 0);
}

QPushButton* add_button(QBoxLayout* row, const QString& label, const QString& name, const QString& tip,
                        QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    styles::make_compact(button);
    new Tooltip(button, tip);
    row->addWidget(button);
    return button;
}

}  // namespace

TrayPanel::TrayPanel(QWidget* parent, const QString& title_key, ChangeListener on_change)
    : QWidget(parent)
    , key_(title_key)
    , title_(t(title_key))
    , on_change_(std::move(on_change))
{
    setObjectName(QStringLiteral("tray_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _build_header(column);
    _build_buttons(column);

    text_ = new TrayTextEdit([this] { insert_break(); }, this);
    text_->enable_completion();
    text_->enable_emphasis_keys();
    text_->setObjectName(QStringLiteral("tray_text"));
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setMinimumWidth(MIN_CHARS * text_->fontMetrics().horizontalAdvance(u'0'));
    attach_context_menu(text_);
    connect(text_, &QPlainTextEdit::textChanged, this, &TrayPanel::_on_modified);
    column->addWidget(text_, 1);

    const auto shortcut = [this](const QString& keys, void (TrayPanel::*command)()) {
        auto* key = new QShortcut(QKeySequence(keys), this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, command);
    };
    shortcut(u"Ctrl+E"_s, &TrayPanel::try_text);
    shortcut(u"Ctrl+Shift+C"_s, &TrayPanel::copy_expanded);

    _update_count();
}

void TrayPanel::_build_header(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    header_ = new QLabel(title_, this);
    header_->setObjectName(QStringLiteral("tray_header"));
    QFont font = header_->font();
    font.setBold(true);
    font.setPointSize(HEADER_POINT_SIZE);
    header_->setFont(font);
    row->addWidget(header_);
    row->addStretch(1);

    one_per_line_box_ = new QCheckBox(t(u"1行ずつ"_s), this);
    one_per_line_box_->setObjectName(QStringLiteral("one_per_line"));
    one_per_line_box_->setChecked(true);
    new Tooltip(one_per_line_box_,
                t(u"チェック中は1行に1つずつ積みます。\nそのままワイルドカードになる形です。\n外すと、カンマでつないで1行にまとめます。"_s));
    row->addWidget(one_per_line_box_);
    column->addLayout(row);
}

void TrayPanel::_build_buttons(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 1, 2, 2);  // each button 2 px from its neighbours' edges
    row->setSpacing(4);
    auto* break_button = add_button(row, QStringLiteral("BREAK"), QStringLiteral("break_button"),
               t(u"カーソル位置に「BREAK 」を挿入します。(Ctrl+Shift+Enter)\nプロンプトの区切りとして使います。"_s), this);
    auto* copy = add_button(row, t(u"コピー"_s), QStringLiteral("copy_button"),
                            t(u"この欄の内容をすべてクリップボードにコピーします。"_s), this);
    auto* clear_button = add_button(row, t(u"クリア"_s), QStringLiteral("clear_button"),
                                    t(u"この欄の内容をすべて消去します。"_s), this);
    auto* try_button = add_button(
        row, t(u"試す"_s), QStringLiteral("try_button"),
        t(u"この欄のバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)\nCtrl+Shift+C はランダムに展開した1つをコピーします。"_s),
        this);
    save_button_ = add_button(
        row, t(u"保存"_s), QStringLiteral("save_button"),
        t(u"この欄の内容を .txt として保存します。\n「1行ずつ」が入っていれば1行1プロンプトのワイルドカード形式、\n外していればそのまま1行の長いプロンプトとして保存されます。\n空行・BREAK行・重複行は除かれます。"_s),
        this);
    row->addStretch(1);
    column->addLayout(row);

    connect(break_button, &QPushButton::clicked, this, &TrayPanel::insert_break);
    connect(copy, &QPushButton::clicked, this, &TrayPanel::copy_all);
    connect(clear_button, &QPushButton::clicked, this, &TrayPanel::clear);
    connect(save_button_, &QPushButton::clicked, this, &TrayPanel::save_wildcard);
    connect(try_button, &QPushButton::clicked, this, &TrayPanel::try_text);
}

bool TrayPanel::one_per_line() const
{
    return one_per_line_box_->isChecked();
}

QString TrayPanel::get_text() const
{
    return text_->text();
}

void TrayPanel::insert_prompt_line(const QString& prompt)
{
    insert_prompt_lines({prompt});
}

void TrayPanel::insert_prompt_lines(const QStringList& prompts)
{
    QTextCursor cursor = text_->textCursor();
    cursor.clearSelection();
    const QString text = get_text();
    const qsizetype point = cursor.position();
    PartCounter parts(QStringView(text).left(point), QStringView(text).mid(point));
    Before before(text.left(point));
    const bool lines = one_per_line();
    QString added;
    for (const QString& prompt : prompts) {
        const QString line = normalize(prompt);
        if (line.isEmpty() || parts.contains(line)) {
            continue;
        }
        const QString piece = separator_for(before, lines) + line + (lines ? u"\n"_s : QString());
        parts.insert(piece);
        before.after_insert(piece);
        added += piece;
    }
    if (added.isEmpty()) {
        return;  // nothing inserted, nothing reported
    }
    quiet_ = true;  // one report for the whole insertion, below
    cursor.beginEditBlock();
    cursor.insertText(added);
    cursor.endEditBlock();
    quiet_ = false;
    text_->document()->setModified(false);
    text_->setTextCursor(cursor);
    text_->ensureCursorVisible();
    _notify_change();
}

void TrayPanel::insert_break()
{
    QTextCursor cursor = text_->textCursor();
    cursor.clearSelection();
    cursor.insertText(u"BREAK "_s);
    text_->setTextCursor(cursor);
    _notify_change();
}

void TrayPanel::copy_all()
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(get_text());
}

void TrayPanel::clear()
{
    QTextCursor cursor = text_->textCursor();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    text_->setTextCursor(cursor);
    _notify_change();
}

void TrayPanel::set_text(const QString& text)
{
    quiet_ = true;
    text_->setPlainText(text);
    text_->document()->setModified(false);
    quiet_ = false;
    text_->moveCursor(QTextCursor::End);
    _update_count();
}

void TrayPanel::follow(DataStore& store, std::function<std::string()> stored)
{
    store_ = &store;
    delete marks_;  // marks against another library, if any
    marks_ = mark_prompt_problems(text_, store);
    set_text(QString::fromStdString(stored()));
    following_ = store.subscribe([this, stored = std::move(stored)](const LibraryChange& change) {
        if (change.replaced) {
            if (const QString text = QString::fromStdString(stored()); text != get_text()) {
                set_text(text);
            }
        }
        marks_->recheck();  // a wildcard may have come, gone or been renamed
    });
}

void TrayPanel::try_text()
{
    if (store_ == nullptr) {
        return;
    }
    open_prompt_try(this, *store_, get_text(), [this](const QStringList& prompts) { insert_prompt_lines(prompts); });
}

void TrayPanel::copy_expanded()
{
    if (store_ == nullptr) {
        return;
    }
    if (const QString error = copy_random_expansion(*store_, get_text()); !error.isEmpty()) {
        dialogs::warning(this, t(u"展開できませんでした"_s), error);
    }
}

void TrayPanel::_on_modified()
{
    if (quiet_) {
        return;
    }
    text_->document()->setModified(false);
    _notify_change();
}

void TrayPanel::_notify_change()
{
    _update_count();
    if (on_change_) {
        on_change_(get_text());
    }
}

void TrayPanel::_update_count()
{
    int count = 0;
    const QStringList lines = get_text().split(u'\n');
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && trimmed != BREAK_WORD) {
            ++count;
        }
    }
    header_->setText(count == 0 ? title_ : t(u"{title} ({n}件)"_s, {{u"title"_s, title_}, {u"n"_s, count}}));
}

void TrayPanel::save_wildcard()
{
    const QStringList lines = wildcard_export::build_lines_from_text(get_text());
    if (lines.isEmpty()) {
        dialogs::information(this, t(u"書き出すものがありません"_s), t(u"{title}が空です。"_s, {{u"title"_s, title_}}));
        return;
    }
    const QString initial = key_ == u"Tray"_s ? u"tray.txt"_s : u"neg_tray.txt"_s;
    // The dialog adds ".txt" to a bare name itself, so its overwrite question sees the real file.
    const QString path = dialogs::save_file_name(
        this, t(u"{title}をワイルドカードとして保存"_s, {{u"title"_s, title_}}), config::default_wildcard_dir(),
        initial, dialogs::text_file_filters(), QString::fromLatin1(dialogs::TEXT_FILE_SUFFIX));
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo::exists(path)) {
        const QString question =
            t(u"{name} は既に存在します（{old} 行）。\n\n{new} 行で上書きしますか？\n※元の内容は失われます。"_s,
              {{u"name"_s, QFileInfo(path).fileName()},
               {u"old"_s, count_filled_lines(path)},
               {u"new"_s, static_cast<int>(lines.size())}});
        if (!dialogs::ask_yes_no(this, t(u"上書き確認"_s), question)) {
            return;
        }
    }
    int written = 0;
    try {
        written = wildcard_export::write_lines(lines, path);
    } catch (const SaveError& error) {
        dialogs::critical(this, t(u"保存に失敗しました"_s), QString::fromUtf8(error.what()));
        return;
    }
    dialogs::information(this, t(u"保存完了"_s),
                         t(u"{n} 行を書き出しました。\n{path}"_s,
                           {{u"n"_s, written}, {u"path"_s, QDir::toNativeSeparators(path)}}));
}

}  // namespace sorvane
