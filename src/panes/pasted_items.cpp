/*
 * Turns clipboard text into library items. Text that metadata::read_generation_text recognises
 * supplies the prompt, negative prompt and note, plus a title cut from the prompt; any other text
 * can become a whole-text prompt once the user agrees. add_from_text adds one new item through
 * DataStore::add_items under a labelled step. fill_empty_fields first writes the pending edits,
 * then writes only the fields that are blank now, inside one batch. Callers use
 * clipboard_text_or_say to get the text and refuse empty input before calling either.
 */
#include "panes/pasted_items.h"

#include "library/record_view.h"
#include "panes/image_items.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/safe_paste.h"

using namespace Qt::Literals::StringLiterals;

namespace sorvane::pasted_items {

namespace {

// Shortest title kept when the cut falls back to a word's end; a cut that
// would leave less goes through the word instead.
constexpr qsizetype SHORTEST_WORD_CUT = TITLE_CHARS / 4;

QString command_title()
{
    return t(u"貼り付けから新規登録"_s);
}

NewItem item_of(const metadata::GenerationData& data)
{
    NewItem item;
    QString title = title_from_prompt(data.prompt);
    if (title.isEmpty()) {
        // When folding the prompt leaves nothing, the tool's name becomes the title, or a fixed
        // label when the tool is empty too.
        title = data.tool.isEmpty() ? t(u"貼り付けた生成情報"_s) : data.tool;
    }
    item.title = title.toStdString();
    item.text = data.prompt.toStdString();
    item.neg = data.negative.toStdString();
    item.note = image_items::note_of(data).toStdString();
    return item;
}

}  // namespace

QString title_from_prompt(const QString& prompt)
{
    const QString words = prompt.simplified();
    // A prompt of 40 characters or fewer after folding is returned whole, so no separator is
    // stripped from it.
    if (words.size() <= TITLE_CHARS) {
        return words;
    }
    // The character after the cut tells whether the last word ends there.
    const qsizetype space = words.left(TITLE_CHARS + 1).lastIndexOf(u' ');
    // SHORTEST_WORD_CUT is 10 here. If the last space among the first 41 characters is at 35, the
    // title is the first 35 characters. If it is at 6, or there is none (-1), the cut falls at 40
    // characters, through a word.
    QString title = words.left(space >= SHORTEST_WORD_CUT ? space : TITLE_CHARS);
    // Drops trailing spaces and ASCII, full-width and ideographic list separators left by the cut,
    // so "cat, dog," becomes "cat, dog"; a title made only of them ends empty.
    while (!title.isEmpty() && (title.back().isSpace() || QStringView(u",;:|、，").contains(title.back()))) {
        title.chop(1);
    }
    return title;
}

std::optional<QString> clipboard_text_or_say(QWidget* parent)
{
    const std::optional<QString> text = clipboard_text();
    if (!text || text->trimmed().isEmpty()) {
        dialogs::information(parent, command_title(), t(u"クリップボードにテキストがありません。"_s));
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> add_from_text(QWidget* parent, DataStore& ds, const std::string& category_id,
                                         const QString& text)
{
    NewItem item;
    if (const std::optional<metadata::GenerationData> data = metadata::read_generation_text(text)) {
        item = item_of(*data);
    } else {
        if (!dialogs::ask_yes_no(parent, command_title(),
                                 t(u"クリップボードのテキストは生成情報ではありません。\n"
                                   u"テキスト全体をプロンプトとするアイテムを登録しますか?"_s))) {
            return std::nullopt;
        }
        // The unfolded text becomes the prompt as it stands; only the title is folded and cut.
        item.text = text.toStdString();
        item.title = title_from_prompt(text).toStdString();
    }
    const QString label = t(u"貼り付けから「{title}」を登録"_s, {{u"title"_s, QString::fromStdString(item.title)}});
    std::vector<NewItem> items;
    items.push_back(std::move(item));
    const std::vector<std::string> ids = ds.add_items(category_id, std::move(items), label);
    // add_items returning no id also ends in nullopt, the same as a "no" answer.
    if (ids.empty()) {
        return std::nullopt;
    }
    return ids.front();
}

bool fill_empty_fields(QWidget* parent, DataStore& ds, const ItemRef& item, const QString& text)
{
    const std::optional<metadata::GenerationData> data = metadata::read_generation_text(text);
    if (!data) {
        dialogs::information(parent, t(u"貼り付けで空欄を埋める"_s),
                             t(u"クリップボードのテキストは生成情報ではありません。何も変えませんでした。"_s));
        return false;
    }
    // Which fields are empty is decided on the text typed last.
    ds.write_pending_edits();
    const json::Object* record = ds.get_item(item.category_id, item.item_id);
    if (record == nullptr) {
        // A record that is no longer found ends the call with false and no message.
        return false;
    }
    const ItemView current(record);
    ItemFields fields;
    // A field counts as empty when it is blank after trimming, and a blank pasted value never
    // fills it. For example, a negative prompt of "  " takes a pasted "lowres", but "blurry"
    // stays.
    const auto fill = [&fields](const char* name, const QString& now, const QString& pasted) {
        if (now.trimmed().isEmpty() && !pasted.trimmed().isEmpty()) {
            fields.emplace_back(name, json::Value(pasted.toStdString()));
        }
    };
    fill("text", current.text(), data->prompt);
    fill("neg", current.neg(), data->negative);
    fill("note", current.note(), image_items::note_of(*data));
    if (fields.empty()) {
        dialogs::information(parent, t(u"貼り付けで空欄を埋める"_s),
                             t(u"貼り付けた生成情報で埋められる空の欄がありません。何も変えませんでした。"_s));
        return false;
    }
    const UndoBatch step = ds.batch(t(u"貼り付けで「{title}」の空欄を埋める"_s, {{u"title"_s, current.title()}}));
    // The edit is made while `step` is alive, so it falls under that labelled batch.
    ds.edit_item(item.category_id, item.item_id, fields);
    return true;
}

}  // namespace sorvane::pasted_items
