#include "widgets/input_dialog.h"

#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/safe_paste.h"

#include <QBoxLayout>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int BUTTON_CHARS = 12;

testing::AskTextHook& ask_text_hook()
{
    static testing::AskTextHook hook;
    return hook;
}

// Division rounded towards minus infinity, so a master narrower than the
// dialog still gives the position the centring formula asks for.
int floor_div(int a, int b)
{
    int q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) {
        --q;
    }
    return q;
}

int char_width(const QWidget* widget)
{
    return widget->fontMetrics().horizontalAdvance(u'0');
}

// A line edit that asks for `chars` characters of width and takes text
// dropped from other applications at its insertion cursor, keeping what is
// already there (QLineEdit would insert at the drop point instead).
class EntryField final : public QLineEdit {
public:
    EntryField(const QString& text, int chars, QWidget* parent) : QLineEdit(text, parent), chars_(chars)
    {
        setAcceptDrops(true);
        guard_paste_keys(this);
    }
    Q_DISABLE_COPY_MOVE(EntryField)

    QSize sizeHint() const override
    {
        // QLineEdit's hint holds 17 'x'; keep its frame and margins, change the text width.
        QSize hint = QLineEdit::sizeHint();
        const int frame = hint.width() - 17 * fontMetrics().horizontalAdvance(u'x');
        hint.setWidth(std::max(frame, 0) + chars_ * char_width(this));
        return hint;
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { accept_text(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { accept_text(event); }

    void dropEvent(QDropEvent* event) override
    {
        if (!accept_text(event)) {
            return;
        }
        deselect();
        insert(event->mimeData()->text());
    }

private:
    static bool accept_text(QDropEvent* event)
    {
        // Plain text only: QMimeData::hasText() also says yes to a file drop.
        const QMimeData* mime = event->mimeData();
        if (mime == nullptr || !mime->hasFormat(QStringLiteral("text/plain"))) {
            event->ignore();
            return false;
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return true;
    }

    int chars_;
};

QPushButton* make_button(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Only Enter in the field accepts; a focused button must not turn Enter into a click.
    button->setAutoDefault(false);
    button->setDefault(false);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize contents(BUTTON_CHARS * char_width(button), button->fontMetrics().height());
    button->setMinimumWidth(
        button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, button).width());
    return button;
}

QString label_or_default(const QString& label_text)
{
    return label_text.isEmpty() ? t(u"名前:"_s) : label_text;
}

}  // namespace

TextInputDialog::TextInputDialog(QWidget* master, const QString& title_text, const QString& label_text,
                                 const QString& initial, int width) :
    QDialog(master)
{
    setObjectName(QStringLiteral("text_input_dialog"));
    setWindowTitle(title_text);
    setWindowModality(Qt::ApplicationModal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* label = new QLabel(label_or_default(label_text), this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* label_row = new QVBoxLayout;
    label_row->setContentsMargins(10, 10, 10, 2);
    label_row->addWidget(label);
    root->addLayout(label_row);

    entry_ = new EntryField(initial, width, this);
    entry_->setObjectName(QStringLiteral("entry"));
    attach_context_menu(entry_);
    auto* entry_row = new QVBoxLayout;
    entry_row->setContentsMargins(10, 0, 10, 10);
    entry_row->addWidget(entry_);
    root->addLayout(entry_row);

    auto* ok = make_button(QStringLiteral("OK"), QStringLiteral("ok_button"), this);
    auto* cancel = make_button(t(u"キャンセル"_s), QStringLiteral("cancel_button"), this);
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(0, 0, 0, 10);
    button_row->setSpacing(0);
    button_row->addStretch(1);
    button_row->addSpacing(5);
    button_row->addWidget(ok);
    button_row->addSpacing(10);
    button_row->addWidget(cancel);
    button_row->addSpacing(5);
    button_row->addStretch(1);
    root->addLayout(button_row);

    connect(entry_, &QLineEdit::returnPressed, this, &TextInputDialog::_on_ok);
    connect(ok, &QPushButton::clicked, this, &TextInputDialog::_on_ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Escape and the title bar's close button end in QDialog::reject as well.

    entry_->setFocus(Qt::OtherFocusReason);
    entry_->selectAll();

    // The full requested size: adjustSize() would cap it at 2/3 of the screen.
    resize(sizeHint());
    setFixedHeight(height());  // resizable in width only
    setMaximumWidth(QWIDGETSIZE_MAX);
    _place_over(master);
}

QString TextInputDialog::var() const
{
    return entry_->text();
}

void TextInputDialog::_on_ok()
{
    const QString text = entry_->text().trimmed();
    if (text.isEmpty()) {
        return;  // a blank name is refused silently; the dialog stays open
    }
    result_ = text;
    accept();
}

void TextInputDialog::_place_over(QWidget* master)
{
    int x = 200;
    int y = 200;
    if (master != nullptr) {
        const QPoint origin = master->mapToGlobal(QPoint(0, 0));
        x = origin.x() + floor_div(master->width() - width(), 2);
        y = origin.y() + floor_div(master->height() - height(), 3);
    }
    move(std::max(x, 0), std::max(y, 0));
}

std::optional<QString> ask_text(QWidget* master, const QString& title_text, const QString& label_text,
                                const QString& initial, int width)
{
    if (const testing::AskTextHook& hook = ask_text_hook()) {
        const std::optional<QString> answer = hook(title_text, label_or_default(label_text), initial);
        if (!answer.has_value() || answer->trimmed().isEmpty()) {
            return std::nullopt;
        }
        return answer->trimmed();
    }
    QPointer<TextInputDialog> dialog = new TextInputDialog(master, title_text, label_text, initial, width);
    dialog->exec();
    if (dialog.isNull()) {
        return std::nullopt;  // the master went away while the dialog was open
    }
    // Take the answer apart before the dialog goes (GCC 12 misreads a copied optional<QString> here).
    const bool answered = dialog->result_text().has_value();
    const QString text = answered ? *dialog->result_text() : QString();
    delete dialog.data();
    if (!answered) {
        return std::nullopt;
    }
    return text;
}

namespace testing {

void set_ask_text_hook(AskTextHook hook)
{
    ask_text_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
