#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// The template language of the wildcard extensions, read into a tree:
//   {a|b|c}             one of the options (nested, empty options allowed)
//   {2$$a|b|c}          two different options joined by ","; {1-3$$…},
//                       {-2$$…} (none to two), {2-$$…} (two to all); a
//                       joiner of one's own: {2$$ and $$a|b|c}
//   {0.5::a|2::b|c}     weighted options (an option without a weight weighs 1)
//   __name__            the prompts of a category (see wildcard_library.h)
//   ${name=value}       a variable evaluated at each use; ${name=!value}
//                       evaluated once; ${name} and ${name:default} use it
// \{ \} \| stand for the character itself. Everything else is text and
// passes through unchanged: emphasis (x:1.2), [x], <lora:name:0.8>.
namespace sorvane::prompts {

struct Node;
using Sequence = std::vector<Node>;

// One option of a variant: its weight for random picks, and its content.
struct Option {
    double weight = 1.0;
    Sequence body;
};

struct Node {
    enum class Kind { Text, Variant, Wildcard, SetVariable, UseVariable };

    Kind kind = Kind::Text;
    // Where the construct stands in the text it was read from (UTF-16 units).
    qsizetype position = 0;
    qsizetype length = 0;
    // Text: the text; Wildcard: the name between the underscores; the
    // variables: the variable's name.
    QString text;
    // Variant: how many options are picked (max_picks is capped by the
    // number of options, kEveryOption meaning all of them) and the text
    // between several picks.
    int min_picks = 1;
    int max_picks = 1;
    QString joiner;
    std::vector<Option> options;
    // SetVariable: the value; UseVariable: the default.
    Sequence value;
    // SetVariable: evaluated once, where it is set.
    bool immediate = false;
    // UseVariable: `value` holds a default.
    bool has_default = false;
};

inline constexpr int kEveryOption = 1 << 30;
// Braces (variants and variables) nested deeper than this are refused.
inline constexpr int kMaxNesting = 100;

// Reads a template; throws PromptError (UnclosedBrace, StrayBrace, TooDeep)
// with the place in `text`.
Sequence parse_template(const QString& text);

// True when `text` holds nothing the template language reads (no brace,
// "__", "${", '|' or backslash): it is then its own only expansion.
bool is_plain_text(QStringView text);

// "line L, column C" (translated) of a position in `text`, both counted from 1.
QString describe_position(QStringView text, qsizetype position);

}  // namespace sorvane::prompts
