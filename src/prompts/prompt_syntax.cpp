/*
 * Turns template text into a tree of Node sequences by recursive descent. parse_template sends
 * text with no syntax characters straight to a single Text node and otherwise hands it to a Parser
 * that moves one shared position forward. parse_sequence gathers ordinary text into a pending run.
 * At '{', '${' or '__' it flushes that run and calls parse_variant, parse_variable or
 * parse_wildcard, which call parse_sequence back for their contents with a greater depth and a
 * Context that says where the inner sequence ends. Each helper either consumes its construct or
 * leaves the position untouched so the characters stay text.
 */
#include "prompts/prompt_syntax.h"

#include "prompts/prompt_error.h"
#include "shell/i18n.h"

#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::prompts {

namespace {

// Where a sequence is read: its end tells it apart.
enum class Context {
    Top,  // up to the end of the text; a '}' there has no '{'
    Option,  // an option of a variant: up to '|' or '}'
    Variable,  // a variable's value or default: up to '}' ('|' is text)
};

bool is_escapable(QChar c)
{
    return c == u'{' || c == u'}' || c == u'|';
}

bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

// Characters where ordinary text may stop being ordinary.
bool may_start_syntax(QChar c)
{
    return c == u'{' || c == u'}' || c == u'|' || c == u'\\' || c == u'$' || c == u'_';
}

// A count written in a variant's bounds; huge numbers stay huge.
int read_count(QStringView digits)
{
    // Each step clamps to kEveryOption, so "99999999999" ends at kEveryOption instead of
    // overflowing the returned int; value is at most 2^30 before the multiply, so value * 10 + 9
    // fits in qint64.
    qint64 value = 0;
    for (const QChar c : digits) {
        value = std::min<qint64>(value * 10 + (c.unicode() - u'0'), kEveryOption);
    }
    return static_cast<int>(value);
}

class Parser {
public:
    // Only a reference is kept, so `text` must stay alive for as long as the parser reads it.
    explicit Parser(const QString& text) : text_(text) { }

    Sequence parse()
    {
        Sequence sequence = parse_sequence(0, Context::Top);
        if (pos_ < text_.size()) {
            // Only a '}' stops the top level before the end.
            throw error(ErrorKind::StrayBrace, pos_);
        }
        return sequence;
    }

private:
    // Past the end this gives a null QChar, which matches no syntax character, so lookaheads such
    // as at(pos_ + 1) need no bounds check.
    QChar at(qsizetype i) const { return i < text_.size() ? text_.at(i) : QChar(); }

    PromptError error(ErrorKind kind, qsizetype position) const
    {
        const QString where = describe_position(text_, position);
        QString message;
        switch (kind) {
        case ErrorKind::UnclosedBrace:
            message = t(u"「{brace}」が閉じていません（{where}）"_s, {{u"brace"_s, u"{"_s}, {u"where"_s, where}});
            break;
        case ErrorKind::StrayBrace:
            message = t(u"「{brace}」に対応する開き括弧がありません（{where}）"_s,
                        {{u"brace"_s, u"}"_s}, {u"where"_s, where}});
            break;
        // TooDeep is the only other kind raised here.
        default:
            message = t(u"括弧の入れ子が深すぎます（{max} 段まで、{where}）"_s,
                        {{u"max"_s, kMaxNesting}, {u"where"_s, where}});
            break;
        }
        // The error always marks a single character at `position`.
        return PromptError(kind, message, position, 1);
    }

    // Reads up to the end of the context; the stopping character is left unread.
    Sequence parse_sequence(int depth, Context context)
    {
        Sequence sequence;
        QString pending;
        qsizetype pending_start = pos_;
        const auto flush = [&] {
            if (!pending.isEmpty()) {
                Node node;
                node.text = std::move(pending);
                node.position = pending_start;
                node.length = pos_ - pending_start;
                sequence.push_back(std::move(node));
                pending = QString();
            }
        };
        while (pos_ < text_.size()) {
            // A run's start is taken only when it is empty, so escaped characters and a literal
            // '$' or "__" appended to a run keep the run's first position.
            if (pending.isEmpty()) {
                pending_start = pos_;
            }
            const QChar c = text_.at(pos_);
            // Ordinary characters are copied as one slice, not one at a time.
            if (!may_start_syntax(c)) {
                const qsizetype start = pos_;
                while (pos_ < text_.size() && !may_start_syntax(text_.at(pos_))) {
                    ++pos_;
                }
                pending.append(QStringView(text_).mid(start, pos_ - start));
                continue;
            }
            // '}' ends every context, and '|' ends only an option; in a variable's value '|' falls
            // through to the text branch below. At the top level the break leaves pos_ on the '}'
            // for parse() to report.
            if (c == u'}' || (c == u'|' && context == Context::Option)) {
                break;
            }
            // A backslash before any other character is kept as a backslash by the text branch
            // below, e.g. "\n" stays two characters.
            if (c == u'\\' && is_escapable(at(pos_ + 1))) {
                pending.append(at(pos_ + 1));
                pos_ += 2;
                continue;
            }
            if (c == u'{') {
                // Flushing first keeps text and constructs in written order and ends the text
                // node's length at the construct's start.
                flush();
                sequence.push_back(parse_variant(depth + 1));
                continue;
            }
            // When no name follows, the '$' is added as text below and the '{' then starts a
            // variant on the next round, e.g. "${ x}" gives "$" and a variant.
            if (c == u'$' && at(pos_ + 1) == u'{') {
                if (std::optional<Node> variable = parse_variable(depth + 1)) {
                    flush();
                    sequence.push_back(std::move(*variable));
                    continue;
                }
            }
            if (c == u'_' && at(pos_ + 1) == u'_') {
                if (std::optional<Node> wildcard = parse_wildcard()) {
                    flush();
                    sequence.push_back(std::move(*wildcard));
                    continue;
                }
                // Both underscores become text, so the second cannot pair with a later "__":
                // "____x__" gives text "__" and then wildcard x.
                pending.append(u"__"_s);
                pos_ += 2;
                continue;
            }
            pending.append(c);
            ++pos_;
        }
        flush();
        return sequence;
    }

    // At '{': the variant up to its '}'.
    Node parse_variant(int depth)
    {
        Node node;
        node.kind = Node::Kind::Variant;
        // The position is set before the depth check so the error points at this '{'; 100 nested
        // braces pass, and the 101st is refused.
        node.position = pos_;
        if (depth > kMaxNesting) {
            throw error(ErrorKind::TooDeep, pos_);
        }
        ++pos_;
        parse_bounds(node);
        while (true) {
            // Every option is kept even when empty: "{}" has one empty option and "{a|}" has two.
            Option option;
            option.weight = parse_weight();
            option.body = parse_sequence(depth, Context::Option);
            node.options.push_back(std::move(option));
            // Text that ends inside an option is reported at the variant's opening '{'.
            if (pos_ >= text_.size()) {
                throw error(ErrorKind::UnclosedBrace, node.position);
            }
            // This consumes the character the option stopped at: '|' leads to the next option and
            // '}' ends the variant.
            if (text_.at(pos_++) == u'}') {
                break;
            }
        }
        node.length = pos_ - node.position;
        return node;
    }

    // "N$$", "N-M$$", "-M$$" or "N-$$" after the '{', and a joiner up to a
    // second "$$"; nothing is read when the variant starts otherwise.
    void parse_bounds(Node& node)
    {
        // The scan runs on a copy, so pos_ moves only once a "$$" confirms the bounds.
        qsizetype p = pos_;
        const auto skip_spaces = [&] {
            while (at(p) == u' ') {
                ++p;
            }
        };
        const auto read_digits = [&] {
            const qsizetype start = p;
            // Only ASCII digits count, since isDigit also accepts other scripts' digits and
            // read_count subtracts '0'.
            while (at(p).isDigit() && at(p).unicode() < 0x80) {
                ++p;
            }
            return QStringView(text_).mid(start, p - start);
        };
        skip_spaces();
        const QStringView low = read_digits();
        skip_spaces();
        const bool range = at(p) == u'-';
        QStringView high;
        if (range) {
            ++p;
            skip_spaces();
            high = read_digits();
            skip_spaces();
        }
        // "{a|b}", "{2 x|y}" and "{-$$…}" are not bounds, so their characters stay in the first
        // option.
        if ((low.isEmpty() && high.isEmpty()) || at(p) != u'$' || at(p + 1) != u'$') {
            return;
        }
        pos_ = p + 2;
        // "2$$" gives 2 to 2, "1-3$$" gives 1 to 3, "-2$$" gives 0 to 2 and "2-$$" gives 2 to
        // kEveryOption.
        node.min_picks = low.isEmpty() ? 0 : read_count(low);
        node.max_picks = range ? (high.isEmpty() ? kEveryOption : read_count(high)) : node.min_picks;
        // "3-1$$" is read as 1 to 3.
        if (node.min_picks > node.max_picks) {
            std::swap(node.min_picks, node.max_picks);
        }
        node.joiner = u","_s;
        // The joiner must close before any brace or '|': in "{2$$a|b$$c}" the scan stops at the
        // '|', so the joiner stays "," and "a" is the first option.
        for (qsizetype q = pos_; q < text_.size(); ++q) {
            const QChar c = text_.at(q);
            if (c == u'{' || c == u'}' || c == u'|') {
                break;
            }
            if (c == u'$' && at(q + 1) == u'$') {
                node.joiner = text_.mid(pos_, q - pos_);
                pos_ = q + 2;
                break;
            }
        }
    }

    // "0.5::" or "2::" at the start of an option; 1 when there is none.
    double parse_weight()
    {
        qsizetype p = pos_;
        while (at(p) == u' ') {
            ++p;
        }
        const qsizetype start = p;
        bool digits = false;
        bool point = false;
        // At most one '.' is accepted, so "0.5", ".5" and "2." are weights; a lone "." has no
        // digits and is not one.
        while ((at(p).isDigit() && at(p).unicode() < 0x80) || (at(p) == u'.' && !point)) {
            digits = digits || at(p) != u'.';
            point = point || at(p) == u'.';
            ++p;
        }
        const qsizetype end = p;
        while (at(p) == u' ') {
            ++p;
        }
        // "2:x" or "abc::" keeps weight 1 and leaves the text unread.
        if (!digits || at(p) != u':' || at(p + 1) != u':') {
            return 1.0;
        }
        pos_ = p + 2;
        const double weight = QStringView(text_).mid(start, end - start).toDouble();
        return std::min(weight, std::numeric_limits<double>::max());
    }

    // At "${": a variable's setting or use; nullopt (nothing read) when no
    // name follows, so the '$' is text.
    std::optional<Node> parse_variable(int depth)
    {
        qsizetype p = pos_ + 2;
        while (is_name_char(at(p))) {
            ++p;
        }
        const QChar after = at(p);
        // "${}" and "${a b}" are not variables: a name of letters, digits, '_' or '-' must be
        // followed by '=', ':' or '}'.
        if (p == pos_ + 2 || (after != u'=' && after != u':' && after != u'}')) {
            return std::nullopt;
        }
        if (depth > kMaxNesting) {
            // The error points at the '{' that follows the '$'.
            throw error(ErrorKind::TooDeep, pos_ + 1);
        }
        Node node;
        node.position = pos_;
        node.text = text_.mid(pos_ + 2, p - pos_ - 2);
        node.kind = after == u'=' ? Node::Kind::SetVariable : Node::Kind::UseVariable;
        // This skips the name and its '=', ':' or '}'.
        pos_ = p + 1;
        if (after == u'=') {
            // "${x=!v}" marks the value as evaluated once; the '!' is not part of the value.
            node.immediate = at(pos_) == u'!';
            pos_ += node.immediate ? 1 : 0;
        }
        // "${x}" ends at its '}' and has no value or default.
        if (after != u'}') {
            node.has_default = after == u':';
            // The Variable context keeps '|' as text: "${x=a|b}" has the value "a|b".
            node.value = parse_sequence(depth, Context::Variable);
            // The error points at the '{' (node.position is the '$').
            if (at(pos_) != u'}') {
                throw error(ErrorKind::UnclosedBrace, node.position + 1);
            }
            ++pos_;
        }
        node.length = pos_ - node.position;
        return node;
    }

    // At "__": the wildcard up to the next "__" on the same line; nullopt
    // (nothing read) when there is none before a brace or '|', or the name is empty.
    std::optional<Node> parse_wildcard()
    {
        for (qsizetype p = pos_ + 2; p < text_.size(); ++p) {
            const QChar c = text_.at(p);
            // A brace, '|' or line break ends the search, so "__" never pairs across lines or
            // across another construct; spaces, '/' and '*' can be part of the name.
            if (c == u'{' || c == u'}' || c == u'|' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator) {
                return std::nullopt;
            }
            if (c == u'_' && at(p + 1) == u'_') {
                // "____" has an empty name and is not a wildcard.
                if (p == pos_ + 2) {
                    return std::nullopt;
                }
                Node node;
                node.kind = Node::Kind::Wildcard;
                node.position = pos_;
                node.text = text_.mid(pos_ + 2, p - pos_ - 2);
                pos_ = p + 2;
                node.length = pos_ - node.position;
                return node;
            }
        }
        return std::nullopt;
    }

    const QString& text_;
    qsizetype pos_ = 0;
};

}  // namespace

Sequence parse_template(const QString& text)
{
    // Text with nothing to parse becomes one Text node without running the parser.
    if (is_plain_text(text)) {
        Sequence sequence;
        // Empty text gives an empty sequence, not an empty Text node.
        if (!text.isEmpty()) {
            Node node;
            node.text = text;  // shared, not copied
            node.length = text.size();
            sequence.push_back(std::move(node));
        }
        return sequence;
    }
    return Parser(text).parse();
}

bool is_plain_text(QStringView text)
{
    // Single-character searches, which Qt runs a vector at a time: most
    // values are plain, and every value of a category is looked at.
    const auto has_pair = [text](QChar first, QChar second) {
        // at + 1 < size requires a second character, so a '_' at the very end does not count.
        for (qsizetype at = text.indexOf(first); at >= 0 && at + 1 < text.size(); at = text.indexOf(first, at + 1)) {
            if (text.at(at + 1) == second) {
                return true;
            }
        }
        return false;
    };
    // A '{' or '}' also covers "${", "\{" and "\}". A lone '|' or '\' at the top level reads as
    // itself, so of those only the "\|" pair changes the text.
    return !text.contains(u'{') && !text.contains(u'}') && !has_pair(u'_', u'_') && !has_pair(u'\\', u'|');
}

QString describe_position(QStringView text, qsizetype position)
{
    qsizetype line = 1;
    qsizetype line_start = 0;
    for (qsizetype i = 0; i < position && i < text.size(); ++i) {
        if (text.at(i) == u'\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return t(
        u"{line} 行 {column} 文字目"_s,
        {{u"line"_s, static_cast<qlonglong>(line)}, {u"column"_s, static_cast<qlonglong>(position - line_start + 1)}});
}

}  // namespace sorvane::prompts
