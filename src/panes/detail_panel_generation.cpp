// The generation data of the detail pane's image: read when the image is
// shown (only the file's metadata parts, far less than the preview decodes),
// shown on request in a small view, and offered for the empty prompt fields
// when an image is dropped on the item.
#include "panes/detail_panel.h"

#include "library/record_view.h"
#include "panes/generation_data_view.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/tooltip.h"

#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

QPushButton* DetailPanel::_build_generation_button(QWidget* parent)
{
    generation_data_button_ = new QPushButton(t(u"生成情報"_s), parent);
    generation_data_button_->setObjectName(u"generation_data_button"_s);
    generation_data_button_->setEnabled(false);
    new Tooltip(generation_data_button_, t(u"画像に埋め込まれた生成情報（ツール・プロンプト・ネガティブ・設定）を表示します。"_s));
    connect(generation_data_button_, &QPushButton::clicked, this, &DetailPanel::show_generation_data);
    return generation_data_button_;
}

GenerationDataView* DetailPanel::generation_data_view() const
{
    return generation_view_.data();
}

void DetailPanel::_read_generation_data()
{
    generation_data_.reset();
    if (shown_path_) {
        metadata::ReadResult read = metadata::read_generation_data(*shown_path_);
        if (read.status == metadata::ReadStatus::Ok) {
            generation_data_ = std::move(read.data);
        }
    }
    if (generation_data_button_ != nullptr) {
        generation_data_button_->setEnabled(generation_data_.has_value());
    }
    // An open view shows the data of the image it was opened for only.
    if (generation_view_) {
        generation_view_->close();
    }
}

void DetailPanel::show_generation_data()
{
    if (!generation_data_) {
        return;
    }
    if (generation_view_) {
        generation_view_->close();
    }
    generation_view_ = new GenerationDataView(
        this, *generation_data_, [this](const metadata::GenerationData& data) { _put_prompts(data, false); });
    generation_view_->show();
}

void DetailPanel::_put_prompts(const metadata::GenerationData& data, bool only_empty)
{
    // Which fields are empty is decided on the text typed last.
    ds_.write_pending_edits();
    const json::Object* record = _current_record();
    if (record == nullptr) {
        return;
    }
    const ItemView item(record);
    ItemFields fields;
    if (!only_empty || item.text().trimmed().isEmpty()) {
        fields.emplace_back("text", json::Value(data.prompt.toStdString()));
    }
    if (!only_empty || item.neg().trimmed().isEmpty()) {
        fields.emplace_back("neg", json::Value(data.negative.toStdString()));
    }
    if (fields.empty()) {
        return;
    }
    // The fields follow the change.
    ds_.edit_item(*current_cat_id_, *current_item_id_, fields);
}

void DetailPanel::_offer_prompts_of_image()
{
    const json::Object* record = _current_record();
    if (!generation_data_ || record == nullptr) {
        return;
    }
    const ItemView item(record);
    const bool prompt_fits = item.text().trimmed().isEmpty() && !generation_data_->prompt.isEmpty();
    const bool negative_fits = item.neg().trimmed().isEmpty() && !generation_data_->negative.isEmpty();
    if (!prompt_fits && !negative_fits) {
        return;
    }
    const bool fill = dialogs::ask_choice(
        this, t(u"生成情報"_s),
        t(u"この画像には生成情報（{tool}）があります。\n空のプロンプト・ネガティブの欄を画像の内容で埋めますか?"_s,
          {{u"tool"_s, generation_data_->tool}}),
        t(u"埋める"_s), t(u"埋めない"_s));
    if (fill) {
        _put_prompts(*generation_data_, true);
    }
}

}  // namespace sorvane
