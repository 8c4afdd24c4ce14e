// Parsing the command line and handing it to one command.
#include "cli/cli.h"

#include "cli/cli_internal.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"

#include <QCoreApplication>

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::cli {

namespace {

using Command = int (*)(const Arguments&, QTextStream&, QTextStream&);

// One command: its name, the options that take a value, the flags, and how
// many positional arguments it takes at least and at most.
struct CommandRule {
    QString name;
    QStringList value_options;
    QStringList flags;
    int min_positional;
    int max_positional;
    Command run;
};

const QList<CommandRule>& commands()
{
    static const QList<CommandRule> list{
        {u"import"_s, {u"--into"_s}, {u"--skip-bad"_s, u"--update"_s, u"--as-new"_s, u"--keep-repeats"_s}, 1, 1,
         import_command},
        {u"export"_s, {u"--format"_s, u"--out"_s}, {u"--keep-repeats"_s, u"--force"_s, u"--path-names"_s}, 1, 1,
         export_command},
        {u"list"_s, {}, {}, 0, 1, list_command},
        {u"search"_s, {}, {}, 1, 1, search_command},
        {u"image-info"_s, {}, {}, 1, std::numeric_limits<int>::max(), image_info_command},
        {u"expand"_s, {u"--count"_s, u"--seed"_s, u"--limit"_s}, {u"--all"_s, u"--json"_s}, 1, 1, expand_command},
        {u"merge"_s, {}, {u"--dry-run"_s}, 1, 1, merge_command},
    };
    return list;
}

const CommandRule* find_command(const QString& name)
{
    for (const CommandRule& rule : commands()) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

QString usage_text()
{
    return t(u"使い方:\n  sorvane import PATH [--into \"A/B\"] [--skip-bad]\n      フォルダ・.txt・.csv・.json・.yaml を新しいカテゴリとして取り込みます\n  sorvane export CATEGORY_PATH --format wildcards|styles-csv|styles-json --out PATH [--force] [--path-names]\n      カテゴリとそのサブカテゴリを書き出します\n      すでにあるファイルは --force のときだけ置き換えます。--path-names はスタイルの名前にカテゴリのパスを付けます\n  sorvane list [CATEGORY_PATH]\n      カテゴリの一覧、またはそのカテゴリのアイテム名を1行ずつ表示します\n  sorvane search TEXT\n      検索欄と同じ検索をして、見つかったアイテムを「カテゴリ<TAB>登録名」で1行ずつ表示します\n  sorvane --help | --version\n終了コード: 0 成功、1 使い方の誤り、2 読めない入力、3 Sorvane の起動中"_s);
}

// Inserts `lines` into the usage text before the line that starts with `before`, or at the end.
void insert_before(QString& text, const QString& before, const QString& lines)
{
    const qsizetype at = text.indexOf(u'\n' + before);
    if (at < 0) {
        text += u'\n' + lines;
    } else {
        text.insert(at + 1, lines + u'\n');
    }
}

// The usage with the import and export options under their commands and the
// image, expand and merge commands placed before the --help line.
QString help_text()
{
    QString text = usage_text();
    insert_before(text, u"  sorvane export "_s,
                  t(u"      同じ名前のカテゴリがすでにあるとき: --update はそのカテゴリに無いプロンプトだけを足し、--as-new は「名前 (2)」として追加します\n      --keep-repeats: ファイルの中で繰り返す行も、繰り返すまま取り込みます"_s));
    insert_before(text, u"  sorvane list"_s,
                  t(u"      --keep-repeats: カテゴリの中で繰り返すプロンプトも、繰り返すまま書き出します（ワイルドカードのみ）"_s));
    insert_before(text, u"  sorvane --help"_s,
                  t(u"  sorvane image-info FILE…\n      画像に埋め込まれた生成情報（tool・prompt・negative・settings）を1ファイルにつき JSON 1行で表示します"_s) +
                      u'\n' +
                      t(u"  sorvane expand [--all] [--count N] [--seed S] [--limit N] [--json] TEMPLATE\n      {variant} やワイルドカード {wildcard} を含むテンプレートを展開します（既定はランダムに1件、--all はすべての組み合わせを --limit 件まで、TEMPLATE が - なら標準入力から）。未知のワイルドカードや構文の誤りは終了コード 2"_s,
                        {{u"variant"_s, u"{a|b}"_s}, {u"wildcard"_s, u"__A/B__"_s}}) +
                      u'\n' +
                      t(u"  sorvane merge FILE [--dry-run]\n      別のライブラリファイル（他の機器のコピー・競合コピー・バックアップ）を ID で突き合わせて統合し、取り込んだ内容を表示します"_s));
    return text;
}

// Splits the words after the command into positionals, options and flags;
// false, with a message, when a word does not fit the command.
bool parse(const CommandRule& rule, const QStringList& words, Arguments& args, QTextStream& err)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (rule.value_options.contains(word)) {
            if (i + 1 >= words.size()) {
                err << t(u"{option} の値がありません"_s, {{u"option"_s, word}}) << '\n';
                return false;
            }
            args.values.insert(word, words[++i]);
        } else if (rule.flags.contains(word)) {
            args.flags.insert(word);
        } else if (word.startsWith(u"--"_s)) {
            err << t(u"不明なオプションです: {option}"_s, {{u"option"_s, word}}) << '\n';
            return false;
        } else {
            args.positional << word;
        }
    }
    if (args.positional.size() < rule.min_positional || args.positional.size() > rule.max_positional) {
        err << t(u"引数の数が正しくありません"_s) << '\n';
        return false;
    }
    return true;
}

}  // namespace

bool is_window_start(const QStringList& args)
{
    // A desktop session that restores its programs starts a Qt program again
    // with "-session ID".
    return args.isEmpty() || (args.size() == 2 && args.first() == u"-session"_s);
}

QString environment_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty()) {
            continue;
        }
        // "ja_JP.UTF-8", "zh_CN", "ko_KR.eucKR@x": the language is what comes before the first '_', '.' or '@'.
        const QString language = value.section(u'_', 0, 0).section(u'.', 0, 0).section(u'@', 0, 0);
        for (const QString& code : {u"ja"_s, u"en"_s, u"zh"_s, u"ko"_s}) {
            if (language == code) {
                return code;
            }
        }
        return u"en"_s;
    }
    return u"en"_s;
}

int run_cli(const QStringList& args, QTextStream& out, QTextStream& err)
{
    const QString first = args.value(0);
    if (first == u"--help"_s || first == u"-h"_s) {
        out << help_text() << '\n';
        return EXIT_OK;
    }
    if (first == u"--version"_s) {
        out << config::APP_NAME << ' ' << config::APP_VERSION << '\n';
        return EXIT_OK;
    }
    const CommandRule* rule = find_command(first);
    if (rule == nullptr) {
        if (first.startsWith(u'-')) {
            err << t(u"不明なオプションです: {option}"_s, {{u"option"_s, first}}) << '\n';
        } else {
            err << t(u"不明なコマンドです: {command}"_s, {{u"command"_s, first}}) << '\n';
        }
        err << help_text() << '\n';
        return EXIT_USAGE;
    }
    Arguments parsed;
    if (!parse(*rule, args.mid(1), parsed, err)) {
        err << help_text() << '\n';
        return EXIT_USAGE;
    }
    return rule->run(parsed, out, err);
}

int run_main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    std::optional<QString> saved;
    try {
        saved = app_settings::_apply_saved_language();
    } catch (const std::exception&) {
        // No language could be read: the environment's is taken below.
    }
    // Until a language is chosen in the window, the terminal's is used.
    if (!saved) {
        i18n::set_language(environment_language());
    }
    return run_cli(args, out, err);
}

}  // namespace sorvane::cli
