#pragma once

#include "metadata/generation_data.h"

#include <QDialog>

#include <functional>

class QBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace sorvane {

// A small window showing the generation data embedded in an item's image:
// the tool, prompt, negative prompt and settings as read-only text that can
// be selected, with buttons to copy the prompt and to put the prompt and the
// negative prompt into the item's fields.
class GenerationDataView final : public QDialog {
    Q_OBJECT

public:
    // `put_into_item` writes the data's prompts into the item shown.
    GenerationDataView(QWidget* parent, const metadata::GenerationData& data,
                       std::function<void(const metadata::GenerationData&)> put_into_item);
    Q_DISABLE_COPY_MOVE(GenerationDataView)

    QPlainTextEdit* prompt_view() const { return prompt_view_; }
    QPlainTextEdit* negative_view() const { return negative_view_; }
    QPlainTextEdit* settings_view() const { return settings_view_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPushButton* fill_button() const { return fill_button_; }

private:
    QPlainTextEdit* add_text(QBoxLayout* column, const QString& caption, const QString& text, int rows);

    metadata::GenerationData data_;
    std::function<void(const metadata::GenerationData&)> put_into_item_;
    QPlainTextEdit* prompt_view_ = nullptr;
    QPlainTextEdit* negative_view_ = nullptr;
    QPlainTextEdit* settings_view_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* fill_button_ = nullptr;
};

}  // namespace sorvane
