#include "panes/register_dialog.h"

#include "library/record_view.h"
#include "panes/prompt_highlighter.h"
#include "panes/spelling_marks.h"
#include "panes/text_field.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/dialogs.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int FIELD_CHARS = 90;
constexpr int TEXT_ROWS = 12;
constexpr int NEG_ROWS = 7;
constexpr int NOTE_ROWS = 4;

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

// A label and its field side by side, 6 px apart.
QHBoxLayout* make_row(QLabel* label, QWidget* field, Qt::Alignment label_alignment)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(label, 0, Qt::AlignLeft | label_alignment);
    row->addWidget(field, 1);
    return row;
}

// Rows stacked top to bottom, each at least its natural height; height beyond
// the natural heights is shared in proportion to the rows' weights (Qt's own
// stretch factors share the whole height instead, which would not keep the
// fields' natural sizes apart from the extra).
class ExtraShareLayout final : public QLayout {
public:
    explicit ExtraShareLayout(int spacing)
    {
        setSpacing(spacing);
        setContentsMargins(0, 0, 0, 0);
    }
    ~ExtraShareLayout() override
    {
        while (QLayoutItem* item = ExtraShareLayout::takeAt(0)) {
            delete item;
        }
    }
    Q_DISABLE_COPY_MOVE(ExtraShareLayout)

    void add_row(QLayout* row, int weight)
    {
        addChildLayout(row);
        rows_.push_back({row, weight});
        invalidate();
    }

    void addItem(QLayoutItem* item) override
    {
        rows_.push_back({item, 0});
        invalidate();
    }
    int count() const override { return static_cast<int>(rows_.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? rows_[static_cast<std::size_t>(index)].item : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= count()) {
            return nullptr;
        }
        QLayoutItem* item = rows_[static_cast<std::size_t>(index)].item;
        rows_.erase(rows_.begin() + index);
        invalidate();
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    QSize sizeHint() const override { return total(&QLayoutItem::sizeHint); }
    QSize minimumSize() const override { return total(&QLayoutItem::minimumSize); }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        int natural = spacing() * std::max(count() - 1, 0);
        int room = 0;  // how far the rows can shrink below their natural heights
        int weights = 0;
        for (const Row& row : rows_) {
            natural += row.item->sizeHint().height();
            room += row.item->sizeHint().height() - row.item->minimumSize().height();
            weights += row.weight;
        }
        const int extra = rect.height() - natural;
        int y = rect.y();
        int running = 0;  // weight (or room) handed out so far, for exact rounding
        int given = 0;
        for (const Row& row : rows_) {
            int height = row.item->sizeHint().height();
            if (extra >= 0 && weights > 0) {
                running += row.weight;
                const int share = extra * running / weights;
                height += share - given;
                given = share;
            } else if (extra < 0 && room > 0) {
                running += height - row.item->minimumSize().height();
                const int cut = std::min(-extra, room) * running / room;
                height -= cut - given;
                given = cut;
            }
            row.item->setGeometry(QRect(rect.x(), y, rect.width(), height));
            y += height + spacing();
        }
    }

private:
    struct Row {
        QLayoutItem* item;
        int weight;
    };

    QSize total(QSize (QLayoutItem::*size)() const) const
    {
        QSize sum(0, spacing() * std::max(count() - 1, 0));
        for (const Row& row : rows_) {
            const QSize one = (row.item->*size)();
            sum.setWidth(std::max(sum.width(), one.width()));
            sum.setHeight(sum.height() + one.height());
        }
        return sum;
    }

    std::vector<Row> rows_;
};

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

RegisterDialog::RegisterDialog(QWidget* owner, const QString& window_title, const json::Object* record,
                               const DataStore* library)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("register_dialog"));
    setWindowTitle(window_title);
    setWindowModality(Qt::ApplicationModal);

    title_field_ = new DropLineEdit(ItemView(record).title(), FIELD_CHARS, this);
    title_field_->setObjectName(QStringLiteral("title_field"));
    attach_context_menu(title_field_);
    text_field_ = make_field(ItemView(record).text(), TEXT_ROWS, QStringLiteral("text_field"), this);
    neg_field_ = make_field(ItemView(record).neg(), NEG_ROWS, QStringLiteral("neg_field"), this);
    note_field_ = make_field(ItemView(record).note(), NOTE_ROWS, QStringLiteral("note_field"), this);
    text_field_->enable_completion();
    neg_field_->enable_completion();
    if (record != nullptr) {
        // The item's phrases as stored do not vouch for their own spelling.
        const QString stored = ItemView(record).text() + u'\n' + ItemView(record).neg();
        set_spelling_own_text(text_field_, [stored] { return stored; });
        set_spelling_own_text(neg_field_, [stored] { return stored; });
    }
    text_field_->enable_emphasis_keys();
    neg_field_->enable_emphasis_keys();
    if (library != nullptr) {
        // Before the spelling takes up the fields' highlighters on the next turn of the event loop.
        mark_prompt_problems(text_field_, *library);
        mark_prompt_problems(neg_field_, *library);
    }

    // Two columns: labels as wide as the widest of them, fields taking the rest.
    const QList<QLabel*> labels{new QLabel(t(u"登録名"_s), this), new QLabel(t(u"プロンプト"_s), this),
                                new QLabel(t(u"ネガティブ"_s), this), new QLabel(t(u"備考"_s), this)};
    int label_width = 0;
    for (QLabel* label : labels) {
        label_width = std::max(label_width, label->sizeHint().width());
    }
    for (QLabel* label : labels) {
        label->setFixedWidth(label_width);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    labels[0]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 4, 6, 4);
    root->setSpacing(4);
    root->addLayout(make_row(labels[0], title_field_, Qt::AlignVCenter), 0);

    // Extra height goes to the three multi-line fields in the proportions 3 : 2 : 1.
    auto* fields = new ExtraShareLayout(4);
    fields->add_row(make_row(labels[1], text_field_, Qt::AlignTop), 3);
    fields->add_row(make_row(labels[2], neg_field_, Qt::AlignTop), 2);
    fields->add_row(make_row(labels[3], note_field_, Qt::AlignTop), 1);
    root->addLayout(fields, 1);

    ok_button_ = make_button(QStringLiteral("OK"), QStringLiteral("ok_button"), this);
    cancel_button_ = make_button(t(u"キャンセル"_s), QStringLiteral("cancel_button"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 2);  // with the 4 px around it: 6 px above and below
    buttons->setSpacing(4);
    buttons->addStretch(1);
    buttons->addWidget(ok_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    root->addLayout(buttons, 0);

    connect(ok_button_, &QPushButton::clicked, this, &RegisterDialog::_on_ok);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // The close box ends in QDialog::reject as well: no result.

    title_field_->setFocus(Qt::OtherFocusReason);
    adjustSize();
    _place_over(owner);
}

std::optional<ItemTexts> RegisterDialog::ask(QWidget* owner, const QString& window_title, const json::Object* record,
                                             const DataStore* library)
{
    QPointer<RegisterDialog> dialog = new RegisterDialog(owner, window_title, record, library);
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
