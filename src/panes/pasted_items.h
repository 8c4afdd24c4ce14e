#pragma once

#include "library/data_store.h"
#include "metadata/generation_data.h"

#include <QString>

#include <optional>
#include <string>

class QWidget;

// Items made from text pasted from a web UI or an image site: the generation
// data it carries (read as an image's fields are) becomes the title, prompt,
// negative prompt and note of a new item, or fills the empty fields of one.
namespace sorvane::pasted_items {

// Longest title made from a prompt, in characters.
inline constexpr qsizetype TITLE_CHARS = 40;

// The first words of the prompt as a title: white space folded to single
// spaces, cut after the last whole word within TITLE_CHARS (within the
// characters when the words are longer, as CJK text without spaces is),
// without the separators the cut leaves at its end.
QString title_from_prompt(const QString& prompt);

// The clipboard's text; absent, after a message saying so, when it holds
// no text or only white space.
std::optional<QString> clipboard_text_or_say(QWidget* parent);

// Adds one item made from `text` at the end of the category as one undo
// step: its generation data when it has some, else (after a question,
// answered yes by default) the whole text as the prompt. Returns the new
// id; nullopt when the question was answered no.
std::optional<std::string> add_from_text(QWidget* parent, DataStore& ds, const std::string& category_id,
                                         const QString& text);

// Fills the item's empty prompt, negative prompt and note from the
// generation data in `text`, as one undo step; what the item already holds
// is never written over. Says so, changing nothing, when the text holds no
// generation data or nothing it holds fits an empty field. True when
// something was written.
bool fill_empty_fields(QWidget* parent, DataStore& ds, const ItemRef& item, const QString& text);

}  // namespace sorvane::pasted_items
