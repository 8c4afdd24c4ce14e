/*
 * A dialog that expands a prompt template against the library and shows the total number of
 * combinations. Random mode draws `count` prompts from a seed; all mode lists combinations up to a
 * limit. Every control change leads to _refresh, which builds a fresh WildcardLibrary and
 * PromptExpander from the store and fills the list. On a PromptError, _refresh clears the list and
 * marks the error's span in the read-only template view. Copy and add-to-tray act on the selected
 * rows, or on every row when none is selected. open_prompt_try runs the dialog modally, or hands
 * it to a test hook when one is set.
 */
#include "panes/prompt_try_dialog.h"

#include "library/data_store.h"
#include "panes/prompt_highlighter.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"
#include "shell/i18n.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTextCursor>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Ranges and defaults of the count and limit spin boxes, and the height of the template view in
// text lines.
constexpr int kDefaultCount = 10;
constexpr int kMaxCount = 1000;
constexpr int kDefaultLimit = 1000;
constexpr int kMaxLimit = 100000;
constexpr int kTextRows = 3;

// Empty until set_prompt_try_hook sets it; while it holds a function, open_prompt_try never calls
// exec.
testing::PromptTryHook& try_hook()
{
    static testing::PromptTryHook hook;
    return hook;
}

QPushButton* make_button(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

PromptTryDialog::PromptTryDialog(QWidget* parent, const DataStore& store, const QString& text, AddToTray add_to_tray) :
    QDialog(parent), store_(store), text_(text), add_to_tray_(std::move(add_to_tray))
{
    setObjectName(u"prompt_try_dialog"_s);
    setWindowTitle(t(u"試す"_s));
    auto* root = new QVBoxLayout(this);
    build_text(root);
    build_modes(root);
    build_list(root);
    build_buttons(root);
    connect_controls();
    resize(640, 520);
    // set_seed comes last. The seed field is still empty, so setting it fires textChanged, and the
    // first _refresh runs with every widget built and connected.
    set_seed(prompts::random_seed());
}

void PromptTryDialog::build_text(QVBoxLayout* root)
{
    root->addWidget(new QLabel(t(u"テンプレート"_s), this));
    text_view_ = new QPlainTextEdit(text_, this);
    text_view_->setObjectName(u"template_view"_s);
    text_view_->setReadOnly(true);
    // Three lines of the current font's spacing plus 12 pixels for the frame.
    text_view_->setFixedHeight(text_view_->fontMetrics().lineSpacing() * kTextRows + 12);
    root->addWidget(text_view_);
}

void PromptTryDialog::build_modes(QVBoxLayout* root)
{
    random_mode_ = new QRadioButton(t(u"ランダム"_s), this);
    random_mode_->setObjectName(u"mode_random"_s);
    all_mode_ = new QRadioButton(t(u"すべての組み合わせ"_s), this);
    all_mode_->setObjectName(u"mode_all"_s);
    auto* modes = new QButtonGroup(this);
    modes->addButton(random_mode_);
    modes->addButton(all_mode_);
    // Checked before connect_controls, so this does not trigger a refresh yet.
    random_mode_->setChecked(true);

    count_ = new QSpinBox(this);
    count_->setObjectName(u"count"_s);
    count_->setRange(1, kMaxCount);
    count_->setValue(kDefaultCount);
    seed_ = new QLineEdit(this);
    seed_->setObjectName(u"seed"_s);
    // Accepts 1 to 20 digits. A 20-digit entry can still exceed 2^64−1, which seed() then rejects.
    seed_->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{1,20}"_s), seed_));
    seed_->setToolTip(t(u"同じシード・テンプレート・ライブラリからは同じプロンプトが出ます。"_s));
    reroll_ = make_button(t(u"振り直す"_s), u"reroll"_s, this);
    auto* random_row = new QHBoxLayout;
    random_row->addWidget(random_mode_);
    random_row->addWidget(new QLabel(t(u"件数"_s), this));
    random_row->addWidget(count_);
    random_row->addWidget(new QLabel(t(u"シード"_s), this));
    random_row->addWidget(seed_, 1);
    random_row->addWidget(reroll_);
    root->addLayout(random_row);

    limit_ = new QSpinBox(this);
    limit_->setObjectName(u"limit"_s);
    limit_->setRange(1, kMaxLimit);
    limit_->setValue(kDefaultLimit);
    total_ = new QLabel(this);
    total_->setObjectName(u"total"_s);
    auto* all_row = new QHBoxLayout;
    all_row->addWidget(all_mode_);
    all_row->addWidget(new QLabel(t(u"表示する上限"_s), this));
    all_row->addWidget(limit_);
    all_row->addStretch(1);
    all_row->addWidget(total_);
    root->addLayout(all_row);
}

void PromptTryDialog::build_list(QVBoxLayout* root)
{
    error_ = new QLabel(this);
    error_->setObjectName(u"error"_s);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = error_->palette();
    palette.setColor(QPalette::WindowText, problem_colour());
    error_->setPalette(palette);
    error_->hide();
    root->addWidget(error_);

    list_ = new QListWidget(this);
    list_->setObjectName(u"results"_s);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformItemSizes(false);
    // Ctrl+C in the list copies the chosen prompts joined by newlines. WidgetShortcut limits it to
    // when the list has focus.
    auto* copy_action = new QAction(list_);
    copy_action->setShortcut(QKeySequence::Copy);
    copy_action->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(copy_action);
    connect(copy_action, &QAction::triggered, this, &PromptTryDialog::copy_chosen);
    root->addWidget(list_, 1);
}

void PromptTryDialog::build_buttons(QVBoxLayout* root)
{
    copy_ = make_button(t(u"コピー"_s), u"copy"_s, this);
    copy_all_ = make_button(t(u"すべてコピー"_s), u"copy_all"_s, this);
    add_ = make_button(t(u"Trayへ追加"_s), u"add_to_tray"_s, this);
    // The add button is shown only when a callback was given; add_to_tray checks the callback
    // again before calling it.
    add_->setVisible(static_cast<bool>(add_to_tray_));
    auto* close = make_button(t(u"閉じる"_s), u"close"_s, this);
    auto* row = new QHBoxLayout;
    row->addWidget(copy_);
    row->addWidget(copy_all_);
    row->addWidget(add_);
    row->addStretch(1);
    row->addWidget(close);
    root->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void PromptTryDialog::connect_controls()
{
    // Only the random button's toggled is connected. The group is exclusive, so switching to all
    // mode turns random off and fires it too.
    connect(random_mode_, &QRadioButton::toggled, this, [this] { _refresh(); });
    connect(count_, &QSpinBox::valueChanged, this, [this] { _refresh(); });
    connect(seed_, &QLineEdit::textChanged, this, [this] { _refresh(); });
    connect(limit_, &QSpinBox::valueChanged, this, [this] { _refresh(); });
    connect(reroll_, &QPushButton::clicked, this, &PromptTryDialog::reroll);
    connect(copy_, &QPushButton::clicked, this, &PromptTryDialog::copy_chosen);
    connect(copy_all_, &QPushButton::clicked, this, &PromptTryDialog::copy_all);
    connect(add_, &QPushButton::clicked, this, &PromptTryDialog::add_to_tray);
    connect(list_, &QListWidget::itemSelectionChanged, this, &PromptTryDialog::_update_buttons);
}

QStringList PromptTryDialog::prompts() const
{
    QStringList prompts;
    for (int row = 0; row < list_->count(); ++row) {
        prompts << list_->item(row)->text();
    }
    return prompts;
}

QStringList PromptTryDialog::chosen_prompts() const
{
    QStringList chosen;
    for (int row = 0; row < list_->count(); ++row) {
        if (list_->item(row)->isSelected()) {
            chosen << list_->item(row)->text();
        }
    }
    // With no row selected, every row counts as chosen.
    return chosen.isEmpty() ? prompts() : chosen;
}

std::optional<std::uint64_t> PromptTryDialog::seed() const
{
    bool ok = false;
    const std::uint64_t value = seed_->text().toULongLong(&ok);
    // toULongLong fails on empty text or a value above 2^64−1. The seed is then absent, and random
    // mode lists nothing.
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

void PromptTryDialog::set_seed(std::uint64_t seed)
{
    const QString text = QString::number(seed);
    // Setting the same text emits no textChanged, so the refresh is run directly.
    if (seed_->text() == text) {
        _refresh();
        return;
    }
    seed_->setText(text);  // refreshes through textChanged
}

QString PromptTryDialog::error_text() const
{
    return error_->isHidden() ? QString() : error_->text();
}

void PromptTryDialog::show_random()
{
    // setChecked fires toggled only on a real change, so calling this while already in random mode
    // does not refresh.
    random_mode_->setChecked(true);
}

void PromptTryDialog::show_all()
{
    all_mode_->setChecked(true);
}

void PromptTryDialog::reroll()
{
    show_random();
    std::uint64_t next = prompts::random_seed();
    // A new seed equal to the current one is moved on by one, so each click draws a different set;
    // 2^64−1 wraps to 0.
    if (seed() == next) {
        ++next;
    }
    set_seed(next);
}

void PromptTryDialog::copy_chosen()
{
    const QStringList chosen = chosen_prompts();
    if (!chosen.isEmpty()) {
        QApplication::clipboard()->setText(chosen.join(u'\n'));
    }
}

void PromptTryDialog::copy_all()
{
    const QStringList all = prompts();
    if (!all.isEmpty()) {
        QApplication::clipboard()->setText(all.join(u'\n'));
    }
}

void PromptTryDialog::add_to_tray()
{
    const QStringList chosen = chosen_prompts();
    if (add_to_tray_ && !chosen.isEmpty()) {
        add_to_tray_(chosen);
    }
}

void PromptTryDialog::_refresh()
{
    const bool random = random_mode_->isChecked();
    // Only the controls of the chosen mode stay enabled.
    count_->setEnabled(random);
    seed_->setEnabled(random);
    reroll_->setEnabled(random);
    limit_->setEnabled(!random);
    // The previous error and its mark are cleared before trying again.
    _show_error({}, 0, 0);
    try {
        // The library is read afresh on each refresh, so categories changed since the dialog
        // opened count.
        const prompts::WildcardLibrary library(store_);
        prompts::PromptExpander expander(text_, library);
        const prompts::BigCount total = expander.total();
        // A saturated total has reached the counter's ceiling, so it is shown as "or more".
        const QString key = total.saturated() ? u"全 {total} 通り以上"_s : u"全 {total} 通り"_s;
        total_->setText(t(key, {{u"total"_s, prompts::count_text(total)}}));
        if (!random) {
            _list(expander.combinations(limit_->value()));
        } else if (const std::optional<std::uint64_t> from = seed()) {
            _list(expander.random(*from, count_->value()));
        } else {
            // Random mode without a valid seed shows an empty list and no error.
            _list({});
        }
    } catch (const prompts::PromptError& error) {
        // Any PromptError from building or expanding leaves no total and no prompts, only the
        // message and its mark.
        total_->clear();
        _list({});
        _show_error(error.message(), error.position(), error.length());
    }
}

void PromptTryDialog::_list(const QStringList& prompts)
{
    list_->clear();
    list_->addItems(prompts);
    _update_buttons();
}

void PromptTryDialog::_show_error(const QString& message, qsizetype position, qsizetype length)
{
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    QList<QTextEdit::ExtraSelection> marks;
    if (!message.isEmpty()) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(text_view_->document());
        // The position is clamped to the text, and the length counts as at least 1. For example,
        // position 5 with length 0 in a 20-character text marks 5 to 6; at the very end the mark
        // is empty.
        mark.cursor.setPosition(static_cast<int>(std::min<qsizetype>(position, text_.size())));
        mark.cursor.setPosition(
            static_cast<int>(std::min<qsizetype>(position + std::max<qsizetype>(length, 1), text_.size())),
            QTextCursor::KeepAnchor);
        mark.format.setBackground(problem_background());
        mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.format.setUnderlineColor(problem_colour());
        marks << mark;
        QTextCursor at(text_view_->document());
        // The cursor goes to the start of the mark and is scrolled into view, so the error is
        // visible in the three-line view.
        at.setPosition(mark.cursor.selectionStart());
        text_view_->setTextCursor(at);
        text_view_->ensureCursorVisible();
    }
    // An empty list removes any earlier mark when there is no error.
    text_view_->setExtraSelections(marks);
}

void PromptTryDialog::_update_buttons()
{
    // The buttons follow whether the list has rows, not the selection, because an empty selection
    // means all rows.
    const bool any = list_->count() > 0;
    copy_->setEnabled(any);
    copy_all_->setEnabled(any);
    add_->setEnabled(any);
}

void open_prompt_try(QWidget* parent, const DataStore& store, const QString& text,
                     PromptTryDialog::AddToTray add_to_tray)
{
    PromptTryDialog dialog(parent, store, text, std::move(add_to_tray));
    if (try_hook()) {
        // The hook gets the dialog, not yet shown, in place of exec. The dialog is destroyed when
        // this function returns.
        try_hook()(dialog);
        return;
    }
    dialog.exec();
}

QString copy_random_expansion(const DataStore& store, const QString& text)
{
    try {
        // On a PromptError the clipboard is left as it was and the message is returned; success
        // returns an empty string.
        QApplication::clipboard()->setText(prompts::expand_once(text, store));
    } catch (const prompts::PromptError& error) {
        return error.message();
    }
    return {};
}

namespace testing {

void set_prompt_try_hook(PromptTryHook hook)
{
    // An empty hook lets open_prompt_try run the dialog modally again.
    try_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
