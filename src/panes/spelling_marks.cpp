/*
 * Underlines unknown words in plain-text fields and offers suggestions and an ignore entry in the
 * field's context menu. enable_spelling attaches one SpellingField per document and records it in
 * a static document-to-field table. spelling_ranges looks up that table whenever a highlighter
 * formats a block. A field with no highlighter gets a SpellingHighlighter, while the prompt
 * problem highlighter is hooked to call spelling_ranges as well. Set-up finishes on the next
 * event-loop turn, so a highlighter or menu added right after enable_spelling is still found.
 */
#include "panes/spelling_marks.h"

#include "completion/completion_service.h"
#include "completion/library_vocabulary.h"
#include "panes/prompt_highlighter.h"
#include "shell/i18n.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <set>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

class SpellingField;

// The constructor inserts each entry and the destructor removes it, so a lookup by document never
// yields a destroyed SpellingField.
QHash<const QTextDocument*, SpellingField*>& fields()
{
    static QHash<const QTextDocument*, SpellingField*> by_document;
    return by_document;
}

// The underline of fields that have no prompt highlighter of their own.
class SpellingHighlighter final : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    // The block text is ignored; spelling_ranges recomputes the marks from currentBlock() through
    // this document's SpellingField.
    void highlightBlock(const QString& /*text*/) override
    {
        for (const QTextLayout::FormatRange& range : spelling_ranges(currentBlock())) {
            setFormat(range.start, range.length, range.format);
        }
    }
};

class SpellingField final : public QObject {
public:
    // Parented to the field, so it is destroyed with it. The filter sits on the viewport because
    // that is where the field's mouse presses arrive.
    explicit SpellingField(QPlainTextEdit* field) : QObject(field), field_(field), document_(field->document())
    {
        fields().insert(document_, this);
        field->viewport()->installEventFilter(this);
        // A zero-delay timer puts take_up after the code that is still building the field.
        QTimer::singleShot(0, this, &SpellingField::take_up);
    }
    ~SpellingField() override { fields().remove(document_); }
    Q_DISABLE_COPY_MOVE(SpellingField)

    void set_own_text(std::function<QString()> stored) { own_text_ = std::move(stored); }

    // The unknown words of a text of this field, by the window's service.
    std::vector<completion::Misspelling> misspellings(QStringView text) const
    {
        // Without an active service or a loaded spelling list, no word is marked.
        completion::Service* service = completion::Service::active();
        if (service == nullptr || service->spelling() == nullptr) {
            return {};
        }
        // std::less<> lets lookups by string_view work without building a std::string.
        std::set<std::string, std::less<>> own;
        if (own_text_) {
            for (completion::Misspelling& word : completion::checked_words(own_text_())) {
                own.insert(std::move(word.key));
            }
        }
        // A key is not reported when it is on the ignore list or library_uses accepts it, given
        // this item's own stored words.
        return completion::find_misspellings(text, service->spelling(), [service, &own](std::string_view key) {
            return service->ignored().contains(key) || service->library_uses(key, own);
        });
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // The right press that opens the menu says which word it is about.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton) {
                // Only the document position is kept. Returning false below lets the press still
                // reach the field.
                pressed_at_ = field_->cursorForPosition(mouse->position().toPoint()).position();
            }
        }
        return false;
    }

private:
    // Once the field is built: its highlighter (the prompt one when it has
    // one), its menu, and a new look when the lists or the ignore list change.
    void take_up()
    {
        // When a highlighter already exists (the prompt one, hooked through set_block_marks), it
        // is rehighlighted so text already present gets its marks.
        if (document_->findChild<QSyntaxHighlighter*>() == nullptr) {
            new SpellingHighlighter(document_);
        } else {
            recheck();
        }
        // The menu is found by its object name among direct children only; without it, no entries
        // are ever added.
        if (auto* menu = field_->findChild<QMenu*>(u"text_field_menu"_s, Qt::FindDirectChildrenOnly)) {
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { add_entries(menu); });
        }
        if (completion::Service* service = completion::Service::active()) {
            service->on_spelling_changed(this, [this] { recheck(); });
        }
    }

    void recheck()
    {
        for (QSyntaxHighlighter* highlighter : document_->findChildren<QSyntaxHighlighter*>()) {
            highlighter->rehighlight();
        }
    }

    // The suggestions and "ignore" for the word under the right press, above the menu's own entries.
    void add_entries(QMenu* menu)
    {
        // Entries from the previous opening are deleted first so they do not pile up.
        qDeleteAll(added_);
        added_.clear();
        completion::Service* service = completion::Service::active();
        if (service == nullptr || service->spelling() == nullptr || pressed_at_ < 0) {
            return;
        }
        const QTextBlock block = document_->findBlock(pressed_at_);
        const qsizetype at = pressed_at_ - block.position();
        // Resetting means a menu opened without a new right press, for example from the keyboard,
        // adds nothing.
        pressed_at_ = -1;
        for (const completion::Misspelling& word : misspellings(block.text())) {
            // The end is inclusive: for a word at 4 of length 5, presses at 4 through 9 match, so
            // a press just after the last letter counts.
            if (at < word.start || at > word.start + word.length) {
                continue;
            }
            // When the menu is empty this is null, and insertAction then appends.
            QAction* first = menu->actions().value(0);
            const auto add = [&](const QString& label, const QString& name) {
                auto* action = new QAction(label, menu);
                action->setObjectName(name);
                menu->insertAction(first, action);
                added_ << action;
                return action;
            };
            // Block offsets become document positions, which replace needs.
            const int start = static_cast<int>(block.position() + word.start);
            const int end = start + static_cast<int>(word.length);
            for (const completion::Suggestion& suggestion : service->spelling()->suggest(word.key)) {
                completion::Completion tag;
                // The suggestion's tag index selects a tag name, which is then formatted as the
                // user's accept options would insert it.
                tag.text = QString::fromUtf8(service->spelling()->tags().tags()[suggestion.tag].name);
                const QString replacement = completion::accepted_text(tag, service->settings().accept_options());
                connect(add(replacement, u"spelling_suggestion"_s), &QAction::triggered, this,
                        [this, start, end, replacement] { replace(start, end, replacement); });
            }
            // The written word is captured by value, and the ignore goes to whichever service is
            // active when the entry is triggered.
            const QString written = block.text().mid(word.start, word.length);
            connect(add(t(u"この語を無視"_s), u"spelling_ignore"_s), &QAction::triggered, this,
                    [written] {
                        if (completion::Service* active = completion::Service::active()) {
                            active->ignore_word(written);
                        }
                    });
            QAction* separator = menu->insertSeparator(first);
            added_ << separator;
            // Only the first word under the press gets entries.
            return;
        }
    }

    // One step of the field's undo.
    void replace(int start, int end, const QString& text)
    {
        // One insertText over the selected span makes the replacement a single undo step, and the
        // field's cursor ends after it.
        QTextCursor edit(document_);
        edit.setPosition(start);
        edit.setPosition(end, QTextCursor::KeepAnchor);
        edit.insertText(text);
        field_->setTextCursor(edit);
    }

    QPlainTextEdit* field_;
    QTextDocument* document_;
    std::function<QString()> own_text_;
    int pressed_at_ = -1;
    QList<QAction*> added_;
};

}  // namespace

void enable_spelling(QPlainTextEdit* field)
{
    // A second call for the same document does nothing.
    if (fields().contains(field->document())) {
        return;
    }
    // This static initialiser runs once per process, installing the hook on the first call.
    static const bool hooked = [] {
        PromptProblemHighlighter::set_block_marks(&spelling_ranges);
        return true;
    }();
    Q_UNUSED(hooked);
    new SpellingField(field);
}

void set_spelling_own_text(QPlainTextEdit* field, std::function<QString()> stored)
{
    if (SpellingField* spelling = fields().value(field->document())) {
        spelling->set_own_text(std::move(stored));
    }
}

QList<QTextLayout::FormatRange> spelling_ranges(const QTextBlock& block)
{
    QList<QTextLayout::FormatRange> ranges;
    const SpellingField* field = fields().value(block.document());
    // Blocks of documents without a SpellingField get no marks.
    if (field == nullptr) {
        return ranges;
    }
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(problem_colour());
    for (const completion::Misspelling& word : field->misspellings(block.text())) {
        ranges.append({static_cast<int>(word.start), static_cast<int>(word.length), format});
    }
    return ranges;
}

}  // namespace sorvane
