#include "prompts/emphasis.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::prompts {

namespace {

constexpr int kMaxDecimals = 4;

// True when the character at `index` follows an odd run of backslashes.
bool is_escaped(const QString& text, qsizetype index)
{
    qsizetype slashes = 0;
    for (qsizetype i = index - 1; i >= 0 && text.at(i) == u'\\'; --i) {
        ++slashes;
    }
    return slashes % 2 == 1;
}

bool is_bracket(const QString& text, qsizetype index, QChar bracket)
{
    return index >= 0 && index < text.size() && text.at(index) == bracket && !is_escaped(text, index);
}

// A written weight: digits with an optional fraction, perhaps negative.
std::optional<double> parse_weight(QStringView written)
{
    static const QRegularExpression number(u"^\\s*(-?(?:\\d+(?:\\.\\d*)?|\\.\\d+))\\s*$"_s);
    const QRegularExpressionMatch match = number.match(written.toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toDouble();
}

int written_decimals(QStringView written)
{
    const QStringView trimmed = written.trimmed();
    const qsizetype dot = trimmed.indexOf(u'.');
    return dot < 0 ? 0 : static_cast<int>(std::min<qsizetype>(trimmed.size() - dot - 1, kMaxDecimals));
}

double stepped(double weight, bool up, double step, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round((weight + (up ? step : -step)) * scale) / scale;
}

bool is_one(double weight)
{
    return std::abs(weight - 1.0) < 1e-9;
}

// The word's bounds: the characters an emphasis key stops at, and white
// space. A backslash before a bracket and the bracket itself are text.
bool is_word_char(const QString& text, qsizetype index)
{
    const QChar c = text.at(index);
    if (c.isSpace()) {
        return false;
    }
    if ((c == u'(' || c == u')') && is_escaped(text, index)) {
        return true;
    }
    if (c == u'\\' && index + 1 < text.size() && (text.at(index + 1) == u'(' || text.at(index + 1) == u')')) {
        return true;
    }
    return !u".,\\/!?%^*;:{}=`~()"_s.contains(c);
}

// Where a change of one span moves a position of the old text: positions
// before it stay, positions after it move by the change in length, and
// positions inside it go to `inside` (in the new text).
qsizetype moved(qsizetype position, qsizetype from, qsizetype removed, qsizetype inserted, qsizetype inside)
{
    if (position <= from) {
        return position;
    }
    if (position >= from + removed) {
        return position + inserted - removed;
    }
    return inside;
}

EmphasisEdit replaced(const QString& text, qsizetype from, qsizetype removed, const QString& inserted)
{
    EmphasisEdit edit;
    edit.changed = true;
    edit.text = text;
    edit.text.replace(from, removed, inserted);
    edit.from = from;
    edit.removed = removed;
    edit.inserted = inserted;
    return edit;
}

// Trims the common start and end of the old and new span, so the edit
// touches only what differs (the weight's digits, a bracket).
EmphasisEdit narrowed(EmphasisEdit edit, const QString& old_text)
{
    const QString old_span = old_text.mid(edit.from, edit.removed);
    qsizetype head = 0;
    const qsizetype shortest = std::min(old_span.size(), edit.inserted.size());
    while (head < shortest && old_span.at(head) == edit.inserted.at(head)) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < shortest - head &&
           old_span.at(old_span.size() - 1 - tail) == edit.inserted.at(edit.inserted.size() - 1 - tail)) {
        ++tail;
    }
    edit.from += head;
    edit.removed -= head + tail;
    edit.inserted = edit.inserted.mid(head, edit.inserted.size() - head - tail);
    return edit;
}

// The weighted group (inner:weight) written around `inner` of the text,
// which stands at [from, to): the group's new text and where `inner` starts in it.
struct Group {
    QString written;
    qsizetype inner_offset = 0;
};

Group written_group(const QString& inner, double weight, int decimals)
{
    if (is_one(weight)) {
        return {inner, 0};
    }
    return {u'(' + inner + u':' + weight_text(weight, decimals) + u')', 1};
}

// Gives `inner` (the span [from, to) of the text) a new weight: `old` is
// the weight it has now, and `outer_from`, `outer_to` the span that its
// group takes now (the inner span itself when it has none). The selection
// afterwards covers the inner text.
EmphasisEdit reweigh(const QString& text, qsizetype from, qsizetype to, qsizetype outer_from, qsizetype outer_to,
                     double old, int decimals, bool up, double step)
{
    const double weight = std::max(0.0, stepped(old, up, step, decimals));
    const QString inner = text.mid(from, to - from);
    const Group group = written_group(inner, weight, decimals);
    EmphasisEdit edit = replaced(text, outer_from, outer_to - outer_from, group.written);
    edit.anchor = outer_from + group.inner_offset;
    edit.position = edit.anchor + inner.size();
    return narrowed(edit, text);
}

int step_decimals(double step, QStringView written_weight)
{
    return std::max(decimals_of(step), written_decimals(written_weight));
}

// The selection [from, to): already weighted when it stands in "(" … ":w)".
EmphasisEdit weigh_selection(const QString& text, qsizetype from, qsizetype to, bool up, const EmphasisSteps& steps)
{
    while (from < to && text.at(from).isSpace()) {
        ++from;
    }
    while (to > from && text.at(to - 1).isSpace()) {
        --to;
    }
    if (from == to) {
        return {};
    }
    if (is_bracket(text, from - 1, u'(') && to < text.size() && text.at(to) == u':') {
        const qsizetype close = text.indexOf(u')', to);
        if (close > to && is_bracket(text, close, u')')) {
            const QStringView written = QStringView(text).mid(to + 1, close - to - 1);
            if (const std::optional<double> old = parse_weight(written)) {
                return reweigh(text, from, to, from - 1, close + 1, *old, step_decimals(steps.weight, written), up,
                               steps.weight);
            }
        }
    }
    return reweigh(text, from, to, from, to, 1.0, decimals_of(steps.weight), up, steps.weight);
}

// The extra network <…> around the cursor: its last ":weight" steps, or
// one is written when it has none. Networks do not nest.
std::optional<EmphasisEdit> weigh_network(const QString& text, qsizetype cursor, bool up, const EmphasisSteps& steps)
{
    qsizetype open = cursor - 1;
    while (open >= 0 && !is_bracket(text, open, u'<') && !is_bracket(text, open, u'>')) {
        --open;
    }
    if (open < 0 || text.at(open) != u'<') {
        return std::nullopt;
    }
    qsizetype close = cursor;
    while (close < text.size() && !is_bracket(text, close, u'>') && !is_bracket(text, close, u'<')) {
        ++close;
    }
    if (close >= text.size() || text.at(close) != u'>') {
        return std::nullopt;
    }
    const QStringView body = QStringView(text).mid(open + 1, close - open - 1);
    if (body.count(u':') == 0) {
        return std::nullopt;  // <b>: not an extra network
    }
    const qsizetype colon = body.lastIndexOf(u':');
    const QStringView written = body.mid(colon + 1);
    const std::optional<double> old = body.count(u':') >= 2 ? parse_weight(written) : std::nullopt;
    EmphasisEdit edit;
    if (old) {
        const int decimals = step_decimals(steps.network, written);
        const qsizetype weight_from = open + 1 + colon + 1;
        edit = replaced(text, weight_from, written.size(),
                        weight_text(stepped(*old, up, steps.network, decimals), decimals));
    } else {
        const int decimals = decimals_of(steps.network);
        edit = replaced(text, close, 0, u':' + weight_text(stepped(1.0, up, steps.network, decimals), decimals));
    }
    edit = narrowed(edit, text);
    edit.anchor = edit.position =
        moved(cursor, edit.from, edit.removed, edit.inserted.size(), edit.from);
    return edit;
}

// The innermost unescaped ( ) around the cursor: [open, close].
std::optional<std::pair<qsizetype, qsizetype>> enclosing_group(const QString& text, qsizetype cursor)
{
    qsizetype open = cursor - 1;
    for (int depth = 0; open >= 0; --open) {
        if (is_bracket(text, open, u')')) {
            ++depth;
        } else if (is_bracket(text, open, u'(')) {
            if (depth == 0) {
                break;
            }
            --depth;
        }
    }
    if (open < 0) {
        return std::nullopt;
    }
    qsizetype close = cursor;
    for (int depth = 0; close < text.size(); ++close) {
        if (is_bracket(text, close, u'(')) {
            ++depth;
        } else if (is_bracket(text, close, u')')) {
            if (depth == 0) {
                break;
            }
            --depth;
        }
    }
    if (close >= text.size()) {
        return std::nullopt;
    }
    return std::pair{open, close};
}

// The last ':' of a group's body outside the brackets nested in it, when a
// number follows it to the end; -1 otherwise.
qsizetype weight_colon(const QString& text, qsizetype open, qsizetype close)
{
    int depth = 0;
    qsizetype colon = -1;
    for (qsizetype i = open + 1; i < close; ++i) {
        const QChar c = text.at(i);
        if (is_escaped(text, i)) {
            continue;
        }
        if (c == u'(' || c == u'[' || c == u'{' || c == u'<') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}' || c == u'>') {
            depth = std::max(0, depth - 1);
        } else if (c == u':' && depth == 0) {
            colon = i;
        }
    }
    if (colon < 0 || !parse_weight(QStringView(text).mid(colon + 1, close - colon - 1))) {
        return -1;
    }
    return colon;
}

// The group ( ) around the cursor. One without a weight weighs 1.1, as a
// pair of plain brackets means to the generators.
std::optional<EmphasisEdit> weigh_group(const QString& text, qsizetype cursor, bool up, const EmphasisSteps& steps)
{
    const auto group = enclosing_group(text, cursor);
    if (!group) {
        return std::nullopt;
    }
    const auto [open, close] = *group;
    const qsizetype colon = weight_colon(text, open, close);
    const qsizetype inner_end = colon < 0 ? close : colon;
    const QStringView written = colon < 0 ? u"1.1" : QStringView(text).mid(colon + 1, close - colon - 1);
    EmphasisEdit edit = reweigh(text, open + 1, inner_end, open, close + 1, *parse_weight(written),
                                step_decimals(steps.weight, written), up, steps.weight);
    // The cursor stays where it was in the inner text, so the key can be
    // pressed again; from the weight it goes to the inner text's end.
    const qsizetype shift = edit.anchor - (open + 1);
    const qsizetype place = cursor <= inner_end ? cursor + shift : edit.position;
    edit.anchor = edit.position = std::max<qsizetype>(0, place);
    return edit;
}

EmphasisEdit weigh_word(const QString& text, qsizetype cursor, bool up, const EmphasisSteps& steps)
{
    qsizetype from = cursor;
    while (from > 0 && is_word_char(text, from - 1)) {
        --from;
    }
    qsizetype to = cursor;
    while (to < text.size() && is_word_char(text, to)) {
        ++to;
    }
    if (from == to) {
        return {};
    }
    return reweigh(text, from, to, from, to, 1.0, decimals_of(steps.weight), up, steps.weight);
}

}  // namespace

int decimals_of(double value)
{
    for (int decimals = 0; decimals < kMaxDecimals; ++decimals) {
        const double scaled = std::abs(value) * std::pow(10.0, decimals);
        if (std::abs(scaled - std::round(scaled)) < 1e-6) {
            return decimals;
        }
    }
    return kMaxDecimals;
}

QString weight_text(double weight, int decimals)
{
    decimals = std::clamp(decimals, 1, kMaxDecimals);
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(weight * scale) / scale;
    if (rounded == 0.0) {
        rounded = 0.0;  // no "-0.0"
    }
    QString written = QString::number(rounded, 'f', decimals);
    while (written.endsWith(u'0') && written.at(written.size() - 2) != u'.') {
        written.chop(1);
    }
    return written;
}

EmphasisEdit change_emphasis(const QString& text, qsizetype anchor, qsizetype position, bool up,
                             const EmphasisSteps& steps)
{
    anchor = std::clamp<qsizetype>(anchor, 0, text.size());
    position = std::clamp<qsizetype>(position, 0, text.size());
    EmphasisEdit edit;
    if (anchor != position) {
        edit = weigh_selection(text, std::min(anchor, position), std::max(anchor, position), up, steps);
    } else if (auto network = weigh_network(text, position, up, steps)) {
        edit = *network;
    } else if (auto group = weigh_group(text, position, up, steps)) {
        edit = *group;
    } else {
        edit = weigh_word(text, position, up, steps);
    }
    if (!edit.changed) {
        edit.text = text;
        edit.anchor = anchor;
        edit.position = position;
        edit.from = position;
    }
    return edit;
}

}  // namespace sorvane::prompts
