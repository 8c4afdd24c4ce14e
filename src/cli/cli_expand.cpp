// `sorvane expand [--all] [--count N] [--seed S] [--limit N] [--json] TEMPLATE`:
// the prompts a template with variants and wildcards produces, the library
// being its wildcards.
#include "cli/cli.h"
#include "cli/cli_internal.h"
#include "library/json_io.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"
#include "shell/i18n.h"

#include <QFile>

#include <cstdint>
#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::cli {

namespace {

// The number of prompts --all prints when --limit is not given.
constexpr int kDefaultLimit = 1000;

// The value of a number option, its default when absent; nullopt, with a
// message, when it is not a whole number of the right size.
template <typename Number>
std::optional<Number> number_option(const Arguments& args, const QString& option, Number fallback, QTextStream& err)
{
    if (!args.values.contains(option)) {
        return fallback;
    }
    const QString text = args.values.value(option);
    bool ok = false;
    // Parsing as unsigned makes a minus sign fail like any other text. The upper bound is the
    // target type's maximum, so --count 3000000000 is refused for int, while 0 is accepted.
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > static_cast<qulonglong>(std::numeric_limits<Number>::max())) {
        err << t(u"{option} の値が正しくありません: {value}"_s, {{u"option"_s, option}, {u"value"_s, text}}) << '\n';
        return std::nullopt;
    }
    return static_cast<Number>(value);
}

// The template from the argument, or from standard input for "-" (without
// the line break that ends the input).
QString template_text(const QString& argument)
{
    if (argument != u"-"_s) {
        return argument;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        // If standard input cannot be opened, the template is empty.
        return {};
    }
    QString text = QString::fromUtf8(input.readAll());
    // Only one final line break is removed, CRLF as two characters and LF as one; any blank lines
    // before it stay.
    if (text.endsWith(u'\n')) {
        text.chop(text.endsWith(u"\r\n"_s) ? 2 : 1);
    }
    return text;
}

void print(const QString& prompt, bool json_lines, QTextStream& out)
{
    if (json_lines) {
        std::string line;
        // With --json each prompt becomes one JSON string on its own line, so a prompt containing
        // line breaks stays a single record.
        json::write_string(prompt.toStdString(), line);
        out << QString::fromStdString(line) << '\n';
    } else {
        out << prompt << '\n';
    }
}

void print_all(prompts::PromptExpander& expander, int limit, bool json_lines, QTextStream& out, QTextStream& err)
{
    const prompts::BigCount total = expander.total();
    int shown = 0;
    // A limit of 0 prints no prompts but still reports the total below.
    if (limit > 0) {
        expander.each_combination([&](const QString& prompt) {
            print(prompt, json_lines, out);
            // Returning false stops the walk. With limit 3, the third prompt makes ++shown equal 3
            // and ends it.
            return ++shown < limit;
        });
    }
    // The note goes to the error stream only when some combinations were not printed. A saturated
    // total is too large to count exactly and is worded as a lower bound.
    if (total.exceeds(static_cast<std::uint64_t>(shown))) {
        const QString key = total.saturated() ? u"{total} 通り以上のうち最初の {shown} 通りを表示しました"_s
                                              : u"{total} 通りのうち最初の {shown} 通りを表示しました"_s;
        const QString shown_total = total.saturated() ? prompts::count_text(total) : total.digits();
        err << t(key, {{u"total"_s, shown_total}, {u"shown"_s, shown}}) << '\n';
    }
}

}  // namespace

int expand_command(const Arguments& args, QTextStream& out, QTextStream& err)
{
    const std::optional<int> count = number_option<int>(args, u"--count"_s, 1, err);
    const std::optional<int> limit = number_option<int>(args, u"--limit"_s, kDefaultLimit, err);
    const bool seeded = args.values.contains(u"--seed"_s);
    const std::optional<std::uint64_t> seed =
        number_option<std::uint64_t>(args, u"--seed"_s, seeded ? 0 : prompts::random_seed(), err);
    // All three options are parsed before this check, so each bad one has already printed its own
    // message.
    if (!count || !limit || !seed) {
        return EXIT_USAGE;
    }
    const QString text = template_text(args.positional.first());
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    const bool json_lines = args.flags.contains(u"--json"_s);
    try {
        const prompts::WildcardLibrary library(*store);
        prompts::PromptExpander expander(text, library);
        if (args.flags.contains(u"--all"_s)) {
            print_all(expander, *limit, json_lines, out, err);
            return EXIT_OK;
        }
        if (!seeded) {
            // A drawn seed is printed so the same prompts can be produced again with --seed.
            err << t(u"シード: {seed}"_s, {{u"seed"_s, QString::number(*seed)}}) << '\n';
        }
        expander.each_random(*seed, *count, [&](const QString& prompt) {
            print(prompt, json_lines, out);
            return true;
        });
    } catch (const prompts::PromptError& error) {
        // Flushing first keeps the prompts already printed ahead of the error message.
        out.flush();
        err << error.message() << '\n';
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

}  // namespace sorvane::cli
