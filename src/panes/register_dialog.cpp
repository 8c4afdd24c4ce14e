#include "panes/register_dialog.h"

#include "panes/text_field.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/dialogs.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int FIELD_CHARS = 90;
constexpr int TEXT_ROWS = 12;
constexpr int NEG_ROWS = 7;
constexpr int NOTE_ROWS = 4;

QString field_of(const json::Object* record, std::string_view key)
{
    if (record == nullptr) {
        return {};
    }
    const json::Value* value = record->find(key);
    return value != nullptr ? QString::fromStdString(value->as_string()) : QString();
}

// Division rounded towards minus infinity, so an owner smaller than the
// dialog still gives the position the centring formula asks for.
int floor_div(int a, int b)
{
    int q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) {
        --q;
    }
    return q;
}

PromptTextEdit* make_field(const QString& text, int rows, const QString& name, QWidget* parent)
{
    auto* field = new PromptTextEdit(FIELD_CHARS, rows, parent);
    field->setObjectName(name);
    field->setPlainText(text);
    attach_context_menu(field);
    return field;
}

QPushButton* make_button(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Enter must never confirm: no button reacts to it, focused or not.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

RegisterDialog::RegisterDialog(QWidget* owner, const QString& window_title, const json::Object* record)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("register_dialog"));
    setWindowTitle(window_title);
    setWindowModality(Qt::ApplicationModal);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    title_field_ = new DropLineEdit(field_of(record, "title"), FIELD_CHARS, this);
    title_field_->setObjectName(QStringLiteral("title_field"));
    attach_context_menu(title_field_);
    text_field_ = make_field(field_of(record, "text"), TEXT_ROWS, QStringLiteral("text_field"), this);
    neg_field_ = make_field(field_of(record, "neg"), NEG_ROWS, QStringLiteral("neg_field"), this);
    note_field_ = make_field(field_of(record, "note"), NOTE_ROWS, QStringLiteral("note_field"), this);

    const Qt::Alignment top_left = Qt::AlignLeft | Qt::AlignTop;
    grid->addWidget(new QLabel(t(u"登録名"_s), this), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(title_field_, 0, 1);
    grid->addWidget(new QLabel(t(u"プロンプト"_s), this), 1, 0, top_left);
    grid->addWidget(text_field_, 1, 1);
    grid->addWidget(new QLabel(t(u"ネガティブ"_s), this), 2, 0, top_left);
    grid->addWidget(neg_field_, 2, 1);
    grid->addWidget(new QLabel(t(u"備考"_s), this), 3, 0, top_left);
    grid->addWidget(note_field_, 3, 1);

    ok_button_ = make_button(QStringLiteral("OK"), QStringLiteral("ok_button"), this);
    cancel_button_ = make_button(t(u"キャンセル"_s), QStringLiteral("cancel_button"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 2);  // with the grid's 4 px: 6 px above and below
    buttons->setSpacing(4);
    buttons->addStretch(1);
    buttons->addWidget(ok_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 0, 1, 2);

    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(2, 2);
    grid->setRowStretch(3, 1);

    connect(ok_button_, &QPushButton::clicked, this, &RegisterDialog::_on_ok);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // The close box ends in QDialog::reject as well: no result.

    title_field_->setFocus(Qt::OtherFocusReason);
    adjustSize();
    _place_over(owner);
}

std::optional<ItemTexts> RegisterDialog::ask(QWidget* owner, const QString& window_title, const json::Object* record)
{
    QPointer<RegisterDialog> dialog = new RegisterDialog(owner, window_title, record);
    dialog->exec();
    if (dialog.isNull()) {
        return std::nullopt;  // the owner went away while the dialog was open
    }
    const bool confirmed = dialog->result().has_value();
    const ItemTexts texts = confirmed ? *dialog->result() : ItemTexts{};
    delete dialog.data();
    if (!confirmed) {
        return std::nullopt;
    }
    return texts;
}

void RegisterDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->ignore();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void RegisterDialog::_on_ok()
{
    const QString title = title_field_->text().trimmed();
    if (title.isEmpty()) {
        dialogs::warning(this, t(u"入力エラー"_s), t(u"登録名を入力してください"_s));
        return;
    }
    result_ = ItemTexts{title, text_field_->text(), neg_field_->text(), note_field_->text()};
    accept();
}

void RegisterDialog::_place_over(QWidget* owner)
{
    int x = 200;
    int y = 200;
    if (owner != nullptr) {
        const QWidget* top = owner->window();
        const QRect area = top->geometry();
        x = area.x() + floor_div(area.width() - width(), 2);
        y = area.y() + floor_div(area.height() - height(), 3);
    }
    move(std::max(x, 0), std::max(y, 0));
}

}  // namespace sorvane
