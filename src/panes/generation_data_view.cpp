/*
 * Builds the dialog that shows one image's generation data: a selectable tool label, read-only
 * selectable boxes for the prompt, negative prompt and settings, and a row of copy, fill and close
 * buttons. The dialog keeps its own copy of the data, so both buttons act on what was shown when
 * it opened, whatever the panel shows later. The fill button passes that copy to the put_into_item
 * callback, which the detail panel uses to write both prompts into its current item.
 */
#include "panes/generation_data_view.h"

#include "shell/i18n.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// The row counts set each box's minimum height and also serve as its layout stretch, so extra
// height is shared 6:4:3 among prompt, negative prompt and settings.
constexpr int PROMPT_ROWS = 6;
constexpr int NEGATIVE_ROWS = 4;
constexpr int SETTINGS_ROWS = 3;
constexpr int WIDTH_CHARS = 64;

}  // namespace

GenerationDataView::GenerationDataView(QWidget* parent, const metadata::GenerationData& data,
                                       std::function<void(const metadata::GenerationData&)> put_into_item)
    : QDialog(parent), data_(data), put_into_item_(std::move(put_into_item))
{
    setObjectName(u"generation_data_view"_s);
    setWindowTitle(t(u"生成情報"_s));
    // Closing frees the dialog, so the panel's QPointer to it becomes null and a later open makes
    // a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);

    auto* tool = new QLabel(t(u"ツール: {tool}"_s, {{u"tool"_s, data.tool}}), this);
    tool->setObjectName(u"generation_tool"_s);
    tool->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(tool);
    prompt_view_ = add_text(column, t(u"プロンプト"_s), data.prompt, PROMPT_ROWS);
    negative_view_ = add_text(column, t(u"ネガティブプロンプト"_s), data.negative, NEGATIVE_ROWS);
    settings_view_ = add_text(column, t(u"設定"_s), data.settings, SETTINGS_ROWS);

    auto* row = new QHBoxLayout;
    copy_button_ = new QPushButton(t(u"プロンプトをコピー"_s), this);
    copy_button_->setObjectName(u"copy_generation_prompt"_s);
    // With no prompt there is nothing to copy, so the button stays disabled.
    copy_button_->setEnabled(!data.prompt.isEmpty());
    connect(copy_button_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(data_.prompt); });
    fill_button_ = new QPushButton(t(u"アイテムのプロンプトに反映"_s), this);
    fill_button_->setObjectName(u"fill_generation_prompts"_s);
    connect(fill_button_, &QPushButton::clicked, this, [this] {
        // The callback may be empty; calling an empty std::function would throw, so the button
        // then does nothing.
        if (put_into_item_) {
            put_into_item_(data_);
        }
    });
    auto* close = new QPushButton(t(u"閉じる"_s), this);
    close->setObjectName(u"close_generation_view"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(copy_button_);
    row->addWidget(fill_button_);
    row->addStretch(1);
    row->addWidget(close);
    column->addLayout(row);
    // The starting width is WIDTH_CHARS average characters of the dialog's font; the height is
    // what the layout asks for.
    resize(fontMetrics().averageCharWidth() * WIDTH_CHARS, sizeHint().height());
}

QPlainTextEdit* GenerationDataView::add_text(QBoxLayout* column, const QString& caption, const QString& text, int rows)
{
    column->addWidget(new QLabel(caption, this));
    auto* view = new QPlainTextEdit(text, this);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Example: lineSpacing 16, 6 rows and a frame width of 1 give 96 + 2 + 8 = 106 pixels, with
    // the 8 as padding.
    view->setMinimumHeight(view->fontMetrics().lineSpacing() * rows + 2 * view->frameWidth() + 8);
    column->addWidget(view, rows);
    return view;
}

}  // namespace sorvane
