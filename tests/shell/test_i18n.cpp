/*
 * Checks sorvane::t and the language tables. Each English, Chinese and Korean table must list the
 * Japanese catalogue keys in catalogue order and keep each key's placeholders, line breaks and
 * edge spaces. t must fill {name} placeholders, doubled braces and {name|one|other} plurals, or
 * fall back to the Japanese key when a translation cannot be filled. placeholder_names and
 * filled_with work out expected results without going through the code under test. The current
 * language and the per-language override tables are shared global state; cleanup resets them to
 * Japanese with no overrides after every test row, and override_entry relies on that.
 */
#include "shell/i18n.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using sorvane::TValues;
using sorvane::i18n::CatalogueEntry;

namespace {

// Every key the interface translates, in the order all three tables must follow.
const QStringList& catalogue()
{
    // Built once on the first call. The list order is a contract: tables_follow_the_catalogue
    // compares each table's keys with it element by element and pins the count at 415 distinct
    // keys.
    static const QStringList keys = {
    // Prompt library: undo labels and load messages.
    u"prompts.json を読めませんでした。\n自動バックアップから戻しました: {name}"_s,
    u"prompts.json を読めませんでした。\n使えるバックアップも無かったため、空の状態で開いています。"_s,
    u"元のファイルは {name} として backups フォルダに残してあります。"_s,
    u"カテゴリ「{name}」の追加"_s,
    u"カテゴリ「{name}」の名前変更"_s,
    u"カテゴリ「{name}」の削除"_s,
    u"カテゴリの並べ替え"_s,
    u"カテゴリの移動"_s,
    u"カテゴリの階層移動"_s,
    u"「{title}」の登録"_s,
    u"「{title}」の編集"_s,
    u"「{title}」の複製"_s,
    u"「{title}」の削除"_s,
    u"「{title}」の移動"_s,
    u"アイテムの並べ替え"_s,
    u" のコピー"_s,
    u"移動ロック中です"_s,
    u"{n} 件を選んだ順に並べ替え"_s,

    // Application shell.
    u"データの読み込み"_s,
    u"Sorvane"_s,
    u"Tray"_s,
    u"ネガTray"_s,
    u"削除確認"_s,
    u"\n\n（削除後 Ctrl+Z で元に戻せます）"_s,
    u"・{name}"_s,
    u"…ほか {n} 件"_s,
    u"元に戻す"_s,
    u"元に戻せる操作はありません。"_s,
    u"{app}  v{ver}   —  元に戻しました: {label}"_s,
    u"選択した {n} 件を削除しますか？"_s,
    u"{n} 件の削除"_s,
    u"既に起動しています"_s,
    u"このアプリは同時に1つしか起動できません。"_s,
    u"設定"_s,
    u"言語"_s,

    // Category tree pane.
    u"{n} カテゴリの削除"_s,
    u"{n} カテゴリの移動"_s,
    u"親追加"_s,
    u"一番上の階層に新しいカテゴリを追加します。"_s,
    u"子追加"_s,
    u"選択中のカテゴリの下に、子カテゴリを追加します。"_s,
    u"名前"_s,
    u"選択中のカテゴリの名前を変更します。"_s,
    u"削除"_s,
    u"選択中のカテゴリを削除します。中の子カテゴリとアイテムも一緒に消えます。"_s,
    u"選択中のカテゴリを一つ上へ移動します。(移動ロック中は使えません)"_s,
    u"選択中のカテゴリを一つ下へ移動します。(移動ロック中は使えません)"_s,
    u"子カテゴリ: {n} 件"_s,
    u"アイテム: 直下 {direct} 件 / 合計 {total} 件"_s,
    u"アイテム: {n} 件"_s,
    u"親カテゴリ追加"_s,
    u"子カテゴリ追加"_s,
    u"カテゴリ名:"_s,
    u"名前変更"_s,
    u"新しい名前:"_s,
    u"「{name}」を削除しますか？"_s,
    u"選択した {n} カテゴリを削除しますか？\n\n{names}"_s,
    u"\n…ほか {n} 件"_s,
    u"\n\n子カテゴリ {c} 件、アイテム合計 {i} 件が一緒に削除されます。"_s,
    u"自分自身の中へは移動できません"_s,
    u"{n} カテゴリを"_s,
    u"{what}{name} の上に移動"_s,
    u"{what}{name} の下に移動"_s,
    u"{what}{name} の子カテゴリに移動"_s,
    u"一つ上のカテゴリへ移動"_s,
    u"移動先カテゴリ"_s,
    u"移動先カテゴリ ({n} カテゴリ)"_s,
    u"移動ロック"_s,
    u"移動ロック解除"_s,
    u"選択した {n} カテゴリを削除"_s,
    u"プロンプトを書き出し"_s,
    u"ネガティブを書き出し"_s,
    u"ワイルドカード(.txt)書き出し"_s,
    u"子カテゴリを含めますか？"_s,
    u"このカテゴリには子カテゴリがあります。\n子カテゴリ内のアイテムも含めて書き出しますか？"_s,
    u"書き出すものがありません"_s,
    u"対象のプロンプトが空でした。"_s,
    u"ワイルドカードの保存先"_s,
    u"書き出しに失敗しました"_s,
    u"書き出し完了"_s,
    u"{n} 行を書き出しました。\n{path}"_s,
    u"Trayへ一括追加 (下から順 / {n} 件)"_s,
    u"ネガTrayへ一括追加 (下から順 / {n} 件)"_s,
    u"{what}一番下へ移動"_s,
    u"Trayへ一括追加 (上から順 / {n} 件)"_s,
    u"ネガTrayへ一括追加 (上から順 / {n} 件)"_s,
    u"選んだ順に並べ替え ({n} 件)"_s,
    u"すべてのファイル"_s,
    u"テキストファイル"_s,

    // Item list pane.
    u"{n} 件の並べ替え"_s,
    u"検索中は並べ替えできません"_s,
    u"解除"_s,
    u"名前だけ"_s,
    u"チェック中は登録名だけを探します。\n外すと本文・ネガティブ・備考・カテゴリ名からも探します。"_s,
    u"登録名で絞り込みます。(Ctrl+F)\n「名前だけ」を外すと、本文・ネガティブ・備考・カテゴリ名も探します。\n入力すると即座に絞り込まれ、Escキーで解除できます。"_s,
    u"検索を解除して、元のカテゴリ表示に戻します。(Esc)"_s,
    u"選択中のアイテムを一つ上へ移動します。(移動ロック中・検索中は使えません)"_s,
    u"選択中のアイテムを一つ下へ移動します。(移動ロック中・検索中は使えません)"_s,
    u"{n} 件を"_s,
    u"{what}「{name}」に入れる"_s,
    u"{what}「{title}」{where}"_s,
    u"の上へ追加"_s,
    u"の下へ追加"_s,
    u"{what}一番下へ追加"_s,
    u"Trayへ一括追加 (選んだ順 / {n} 件)"_s,
    u"ネガTrayへ一括追加 (選んだ順 / {n} 件)"_s,
    u"選択した {n} 件を削除"_s,
    u"編集"_s,
    u"複製"_s,
    u"コピー"_s,
    u"ネガコピー"_s,
    u"Trayへ追加"_s,
    u"ネガTrayへ追加"_s,

    // Item details.
    u"登録名"_s,
    u"プロンプト"_s,
    u"ネガティブ"_s,
    u"ネガティブプロンプト"_s,
    u"備考"_s,
    u"キャンセル"_s,
    u"入力エラー"_s,
    u"登録名を入力してください"_s,
    u"登録"_s,
    u"選択中のカテゴリに新しいアイテムを登録します。(Ctrl+N)"_s,
    u"選択中のアイテムを編集ウィンドウで開きます。\n右側の各欄に直接入力しても保存されます。"_s,
    u"選択中のアイテムの登録名だけを変更します。(F2)"_s,
    u"選択中のアイテムを削除します。(Delete)\n複数選択している場合はまとめて削除します。\n紐づいた画像ファイルは残ります。"_s,
    u"プロンプトをクリップボードにコピーします。\n末尾に「, 」が自動で付きます。"_s,
    u"ネガティブプロンプトをクリップボードにコピーします。\n末尾に「, 」が自動で付きます。"_s,
    u"プロンプトを下のTrayに1行追加します。(Ctrl+Enter)\n同じ内容が既にある場合は追加しません。"_s,
    u"ネガティブプロンプトを下のネガTrayに1行追加します。"_s,
    u"画像プレビュー"_s,
    u"画像削除"_s,
    u"このアイテムから画像の紐づけを外します。\nこのツールが管理しているフォルダ内の画像のみ実ファイルも削除します。"_s,
    u"(画像なし)"_s,
    u"(読み込み失敗)"_s,
    u"カテゴリ未選択"_s,
    u"先にカテゴリを選択してください"_s,
    u"新しい登録名:"_s,
    u"「{title}」を削除しますか？\n\n（削除後 Ctrl+Z で元に戻せます）"_s,
    u"画像を選択して登録..."_s,
    u"画像を差し替え..."_s,
    u"保存場所を開く"_s,
    u"画像を削除"_s,
    u"アイテム未選択"_s,
    u"先にアイテムを選択してください"_s,
    u"画像を選択"_s,
    u"画像ファイル"_s,
    u"画像の登録に失敗しました"_s,
    u"ファイルなし"_s,
    u"画像ファイルが見つかりません"_s,
    u"フォルダは登録できません"_s,
    u"画像ファイルをドロップしてください。\n(フォルダがドロップされました)"_s,
    u"ファイルが見つかりません:\n{path}"_s,
    u"非対応のファイル形式"_s,
    u"画像ファイルをドロップしてください。\n対応形式: {exts}"_s,
    u"画像として読み込めません（{reason}）: {path}"_s,
    u"画像ファイルを選択してください。\n(フォルダが選択されました)"_s,
    u"画像ファイルを選択してください。\n対応形式: {exts}"_s,

    // Trays.
    u"この欄の内容を .txt として保存します。\n「1行ずつ」が入っていれば1行1プロンプトのワイルドカード形式、\n外していればそのまま1行の長いプロンプトとして保存されます。\n空行・BREAK行・重複行は除かれます。"_s,
    u"保存"_s,
    u"1行ずつ"_s,
    u"チェック中は1行に1つずつ積みます。\nそのままワイルドカードになる形です。\n外すと、カンマでつないで1行にまとめます。"_s,
    u"カーソル位置に「BREAK 」を挿入します。(Ctrl+Shift+Enter)\nプロンプトの区切りとして使います。"_s,
    u"この欄の内容をすべてクリップボードにコピーします。"_s,
    u"クリア"_s,
    u"この欄の内容をすべて消去します。"_s,
    u"{title}が空です。"_s,
    u"{title}をワイルドカードとして保存"_s,
    u"上書き確認"_s,
    u"{name} は既に存在します（{old} 行）。\n\n{new} 行で上書きしますか？\n※元の内容は失われます。"_s,
    u"保存に失敗しました"_s,
    u"保存完了"_s,
    u"{title} ({n}件)"_s,

    // Shared widgets.
    u"名前:"_s,
    u"切り取り"_s,
    u"貼り付け"_s,
    u"すべて選択"_s,

    // Import and export of wildcard folders, styles.csv and style JSON: reading problems.
    u"ファイルではありません"_s,
    u"ファイルを読めませんでした: {reason}"_s,
    u"ファイルが大きすぎます（上限 {limit} MiB）"_s,
    u"UTF-8 のテキストではありません"_s,
    u"行が長すぎます（上限 {limit} 文字）"_s,
    u"項目が多すぎます（上限 {limit} 件）。ここで読み込みを止めました"_s,
    u"JSON として読めませんでした: {reason}"_s,
    u"フォルダを読めませんでした"_s,
    u"ファイルが多すぎます（上限 {limit} 個）"_s,
    u"フォルダのリンクが上のフォルダに戻っています"_s,
    u"入れ子が深すぎます（上限 {limit} 段）"_s,
    u"読み込む量が多すぎます（上限 {limit} MiB）"_s,
    u"読み込めない形です。入れ子のキーと文字列のリストだけを読み込めます"_s,
    u"YAML として読めませんでした: {reason}"_s,
    u"引用符が閉じられていません"_s,
    u"閉じた引用符の後に文字があります"_s,
    u"見出し行に name と prompt の列がありません"_s,
    u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s,
    u"読み込めない種類のファイルです"_s,

    // Import into the library and the command line.
    u"インポート: {name}"_s,
    u"使い方:\n  sorvane import PATH [--into \"A/B\"] [--skip-bad]\n      フォルダ・.txt・.csv・.json・.yaml を新しいカテゴリとして取り込みます\n  sorvane export CATEGORY_PATH --format wildcards|styles-csv|styles-json --out PATH [--force] [--path-names]\n      カテゴリとそのサブカテゴリを書き出します\n      すでにあるファイルは --force のときだけ置き換えます。--path-names はスタイルの名前にカテゴリのパスを付けます\n  sorvane list [CATEGORY_PATH]\n      カテゴリの一覧、またはそのカテゴリのアイテム名を1行ずつ表示します\n  sorvane search TEXT\n      検索欄と同じ検索をして、見つかったアイテムを「カテゴリ<TAB>登録名」で1行ずつ表示します\n  sorvane --help | --version\n終了コード: 0 成功、1 使い方の誤り、2 読めない入力、3 Sorvane の起動中"_s,
    u"{option} の値がありません"_s,
    u"不明なオプションです: {option}"_s,
    u"引数の数が正しくありません"_s,
    u"不明なコマンドです: {command}"_s,
    u"ライブラリを読めませんでした: {reason}"_s,
    u"カテゴリが見つかりません: {path}"_s,
    u"ワイルドカードとして読み飛ばされるか失敗する行が {count} 行あります:"_s,
    u"Sorvane が起動中のためインポートできません。終了してからやり直してください"_s,
    u"読めないファイルがあるため何もインポートしませんでした（フォルダでは --skip-bad で残りをインポートできます）"_s,
    u"ライブラリを保存できませんでした: {reason}"_s,
    u"インポートしました: カテゴリ {categories} 件、アイテム {items} 件、読み飛ばした行 {skipped} 件、読めなかったファイル {bad} 件"_s,
    u"--format（wildcards・styles-csv・styles-json）と --out を指定してください"_s,
    u"書き出しに失敗しました: {reason}"_s,
    // Exporting a category with all its subcategories: the File menu, the export dialog and its boxes.
    u"子カテゴリごとエクスポート…"_s,
    u"ファイル"_s,
    u"エクスポート…"_s,
    u"エクスポート"_s,
    u"「{name}」を子カテゴリごと書き出します。"_s,
    u"ワイルドカードフォルダ"_s,
    u"ワイルドカードの参照で使える名前にする"_s,
    u"styles.csv（A1111・Forge）"_s,
    u"スタイル JSON"_s,
    u"書き出し先のフォルダ"_s,
    u"ファイルの置き換え"_s,
    u"{n} 個のファイルがすでにあります。置き換えますか？\n{files}"_s,
    u"ワイルドカードとして読めない行"_s,
    u"{n} 行は、# で始まるか $ や % を含むか波括弧の対応が取れていないため、ワイルドカードを読むツールで無視されるかエラーになります。\n{lines}\nこのまま書き出しますか？"_s,
    u"{files} 個のファイルに {n} 行を書き出しました。\n{path}"_s,
    u"CSV ファイル"_s,
    u"JSON ファイル"_s,
    u"スタイルの保存先"_s,
    u"{n} 件のスタイルを書き出しました。\n{path}"_s,
    u"同じ名前のスタイル"_s,
    u"{n} 個の名前が複数のスタイルに使われています。名前でスタイルを選ぶツールでは、同じ名前のうち1つしか使えません。\n{names}\nカテゴリのパスを付けた名前（「フォルダ/サブ/名前」）にすると、名前が重なりません。"_s,
    u"パス付きの名前で書き出す"_s,
    u"このまま書き出す"_s,
    u"{count} 個の名前が複数のスタイルに使われています（名前で選ぶツールでは1つしか使えません）。--path-names でカテゴリのパスを付けた名前にできます:"_s,
    u"すでにあるファイルは置き換えません: {path}\n置き換えるには --force を付けてください"_s,
    // Importing from the File menu and by dropping on the category tree: progress, questions, summary.
    u"インポート…"_s,
    u"フォルダをインポート…"_s,
    u"インポート"_s,
    u"読み込んでいます…"_s,
    u"追加しています…"_s,
    u"インポートできませんでした"_s,
    u"次のファイルを読めなかったため、何も変更していません。"_s,
    u"読めないファイルがあります"_s,
    u"次の {count} 件のファイルを読めませんでした。"_s,
    u"読めたものだけをインポートするか、キャンセルして何も変更しないかを選んでください。"_s,
    u"残りをインポート"_s,
    u"{file}（{line} 行目）: {message}"_s,
    u"…ほか {count} 件"_s,
    u"カテゴリ {categories} 件とアイテム {items} 件を追加しました。"_s,
    u"読み飛ばしたもの:"_s,
    u"空行 {count} 行"_s,
    u"# で始まるコメント {count} 行"_s,
    u"同じファイル内の重複 {count} 件"_s,
    u"名前が . で始まるファイル・フォルダ {count} 件"_s,
    u"読み込めない種類のファイル {count} 件"_s,
    u"アプリ自身のデータ（ライブラリ・設定・バックアップ・画像・キャッシュ）{count} 件"_s,
    u"読めなかったファイル {count} 件:"_s,
    u"インポート完了"_s,
    u"インポートできるファイル"_s,
    u"インポートするファイル"_s,
    u"インポートするフォルダ"_s,
    // Importing again, weighted entries, repeats and the nesting limit.
    u"ファイルもフォルダもありません"_s,
    u"ファイルもフォルダもありません: {path}"_s,
    u"--update と --as-new は一緒には使えません"_s,
    u"インポートするものがありませんでした: {path}"_s,
    u"「{name}」という名前のカテゴリがすでにあります。そのカテゴリに無いプロンプトだけを足すには --update を、「{new_name}」として追加するには --as-new を付けてください"_s,
    u"「{name}」を更新しました: カテゴリ {categories} 件、アイテム {items} 件を足しました"_s,
    u"中身が無いため作らなかったカテゴリ {count} 件:"_s,
    u"重み付きの項目 {count} 件: 重みはメモに「weight: 数」として残しました"_s,
    u"      同じ名前のカテゴリがすでにあるとき: --update はそのカテゴリに無いプロンプトだけを足し、--as-new は「名前 (2)」として追加します\n      --keep-repeats: ファイルの中で繰り返す行も、繰り返すまま取り込みます"_s,
    u"      --keep-repeats: カテゴリの中で繰り返すプロンプトも、繰り返すまま書き出します（ワイルドカードのみ）"_s,
    u"カテゴリの入れ子は {limit} 段までです。この操作では {depth} 段になるため、何も変更していません。"_s,
    u"入れ子が深すぎます"_s,
    u"同じ名前のカテゴリがすでにあります: {names}"_s,
    u"そのカテゴリを更新する（無いプロンプトだけを足し、今あるアイテムはそのまま残す）"_s,
    u"別のカテゴリとして追加する: {names}"_s,
    u"同じファイル内で繰り返す行を残す（{count} 行）"_s,
    u"ワイルドカードを読むツールは、繰り返す行ほど多く選びます。残さなければ、各行を1つずつ取り込みます。"_s,
    u"すでにあったカテゴリに足しました: {names}"_s,
    // Generation data embedded in images: reading it and the image-info command.
    u"画像ファイルではありません（PNG・JPEG・WebP・GIF・BMP・TIFF）"_s,
    u"画像を開けませんでした: {reason}"_s,
    u"テキストブロック「{key}」が {limit} MiB を超えているため読みませんでした"_s,
    u"テキストブロック「{key}」は展開すると {limit} MiB を超えるため読みませんでした"_s,
    u"テキストブロック「{key}」の圧縮データが壊れています"_s,
    u"テキストブロック「{key}」が壊れています（チェックサムが合いません）"_s,
    u"テキストブロック「{key}」が UTF-8 として読めません"_s,
    u"テキストブロック「{key}」の途中でファイルが終わっています"_s,
    u"  sorvane image-info FILE…\n      画像に埋め込まれた生成情報（tool・prompt・negative・settings）を1ファイルにつき JSON 1行で表示します"_s,
    // Merging another version of the library: the summary, other copies and the merge command.
    u" (他のコピー)"_s,
    u"アイテム 1 件を追加"_s,
    u"アイテム {count} 件を追加"_s,
    u"アイテム 1 件を更新"_s,
    u"アイテム {count} 件を更新"_s,
    u"アイテム 1 件を削除"_s,
    u"アイテム {count} 件を削除"_s,
    u"1 件を別のコピーとして保存"_s,
    u"{count} 件を別のコピーとして保存"_s,
    u"カテゴリ 1 件を追加"_s,
    u"カテゴリ {count} 件を追加"_s,
    u"カテゴリ 1 件を変更"_s,
    u"カテゴリ {count} 件を変更"_s,
    u"カテゴリ 1 件を削除"_s,
    u"カテゴリ {count} 件を削除"_s,
    u"{first}、{next}"_s,
    u"  sorvane merge FILE [--dry-run]\n      別のライブラリファイル（他の機器のコピー・競合コピー・バックアップ）を ID で突き合わせて統合し、取り込んだ内容を表示します"_s,
    u"Sorvane が起動中のため統合できません。終了してからやり直してください"_s,
    u"統合するファイルを読めませんでした: {reason}"_s,
    u"基準にしたバックアップ: {name}"_s,
    u"共通の元になるバックアップが無いため、ID で突き合わせて両方を残します"_s,
    u"取り込む変更はありませんでした"_s,
    u"両方で名前が変わったカテゴリ（こちらの名前を残します）: {names}"_s,
    u"--dry-run のため何も変更していません"_s,
    // Tag completion while typing prompts: the pop-up and its settings.
    u"ライブラリ"_s,
    u"ワイルドカード"_s,
    u"この語を無視"_s,
    u"タグリスト"_s,
    u"プロンプト編集…"_s,
    u"プロンプト編集"_s,
    u"入力中にタグの候補を表示する"_s,
    u"候補を出すまでの文字数"_s,
    u"タグの _ を空白にして入力する"_s,
    u"タグの ( ) を \\( \\) にして入力する"_s,
    u"Ctrl+↑/↓ で ( ) の重みを変える幅"_s,
    u"Ctrl+↑/↓ で <lora:…> の重みを変える幅"_s,
    u"設定を保存できませんでした。"_s,
    // Items made from generated images and the generation-data view.
    u"画像から新規登録…"_s,
    u"画像から新規登録"_s,
    u"登録する画像を選択"_s,
    u"画像から {count} 件を登録"_s,
    // Items made from pasted generation data.
    u"貼り付けから新規登録"_s,
    u"貼り付けた生成情報"_s,
    u"クリップボードにテキストがありません。"_s,
    u"クリップボードのテキストは生成情報ではありません。\nテキスト全体をプロンプトとするアイテムを登録しますか?"_s,
    u"貼り付けから「{title}」を登録"_s,
    u"貼り付けで空欄を埋める"_s,
    u"クリップボードのテキストは生成情報ではありません。何も変えませんでした。"_s,
    u"貼り付けた生成情報で埋められる空の欄がありません。何も変えませんでした。"_s,
    u"貼り付けで「{title}」の空欄を埋める"_s,
    u"画像から {count} 件のアイテムを登録しました。"_s,
    u"生成情報あり: {count} 件"_s,
    u"生成情報なし（画像だけを登録）: {count} 件"_s,
    u"画像ではないため読み飛ばしたファイル: {count} 件"_s,
    u"生成情報"_s,
    u"画像に埋め込まれた生成情報（ツール・プロンプト・ネガティブ・設定）を表示します。"_s,
    u"ツール: {tool}"_s,
    u"プロンプトをコピー"_s,
    u"アイテムのプロンプトに反映"_s,
    u"閉じる"_s,
    u"この画像には生成情報（{tool}）があります。\n空のプロンプト・ネガティブの欄を画像の内容で埋めますか?"_s,
    u"埋める"_s,
    u"埋めない"_s,
    // The About box of the Settings menu.
    u"バージョン情報"_s,
    u"バージョン {version}"_s,
    u"プロンプトライブラリ"_s,
    u"データフォルダ"_s,
    u"使用しているライブラリとライセンス"_s,
    u"MIT ライセンスのフリーソフトウェア"_s,
    // Settings → Theme.
    u"テーマ"_s,
    u"システム"_s,
    u"ライト"_s,
    u"ダーク"_s,
    // View → Grid view.
    u"表示"_s,
    u"グリッド表示"_s,
    // The library file written by other programs and devices.
    u"外部の変更を読み込み"_s,
    u"外部の変更と統合"_s,
    u"ファイルがありません"_s,
    u"ライブラリのファイルが他のプログラムで変更されたため、読み込み直しました。"_s,
    u"ライブラリのファイルが他のプログラムでも変更されていたため、両方の変更を統合して保存しました。"_s,
    u"ライブラリのファイルを読めなかったため、{name} として backups フォルダに残してから保存しました。"_s,
    u"元に戻す (Ctrl+Z) で取り消せます。"_s,
    u"両方で名前が変わったカテゴリ（この画面の名前を残しました）:"_s,
    u"同期ツールが残した競合コピーがあります:\n{name}（{date}）\n\nこのライブラリに統合しますか? 統合したコピーは backups フォルダに移します。"_s,
    u"競合コピーを読めないため統合しませんでした: {name}\n{reason}"_s,
    u"競合コピー {name} を統合して保存しました。"_s,
    u"読めないライブラリのファイルを backups フォルダに残せなかったため、保存しませんでした: {path}"_s,
    u"統合する"_s,
    u"統合しない"_s,
    u"ライブラリの変更"_s,
    // Dynamic prompts: the template syntax and its errors, the expand command, the Try window.
    u"「{brace}」が閉じていません（{where}）"_s,
    u"「{brace}」に対応する開き括弧がありません（{where}）"_s,
    u"括弧の入れ子が深すぎます（{max} 段まで、{where}）"_s,
    u"{line} 行 {column} 文字目"_s,
    u"{name} はどのカテゴリにも当たりません"_s,
    u"{name} は複数のカテゴリに当たります: {paths}"_s,
    u"{name} のカテゴリにはプロンプトがありません"_s,
    u"{category} のプロンプトの中: {error}"_s,
    u"ワイルドカードの入れ子が深すぎます（{max} 段まで）"_s,
    u"{name} が自分自身を参照しています: {chain}"_s,
    u"組み合わせが複雑すぎて数えられません（{max} 手まで）"_s,
    u"変数 {name} が設定されていません"_s,
    u"展開したプロンプトが長すぎます（{max} 文字まで）"_s,
    u"展開の手順が多すぎます（{max} 手まで）"_s,
    u"{option} の値が正しくありません: {value}"_s,
    u"シード: {seed}"_s,
    u"{total} 通りのうち最初の {shown} 通りを表示しました"_s,
    u"{total} 通り以上のうち最初の {shown} 通りを表示しました"_s,
    u"  sorvane expand [--all] [--count N] [--seed S] [--limit N] [--json] TEMPLATE\n      {variant} やワイルドカード {wildcard} を含むテンプレートを展開します（既定はランダムに1件、--all はすべての組み合わせを --limit 件まで、TEMPLATE が - なら標準入力から）。未知のワイルドカードや構文の誤りは終了コード 2"_s,
    u"試す"_s,
    u"テンプレート"_s,
    u"ランダム"_s,
    u"すべての組み合わせ"_s,
    u"件数"_s,
    u"シード"_s,
    u"同じシード・テンプレート・ライブラリからは同じプロンプトが出ます。"_s,
    u"振り直す"_s,
    u"表示する上限"_s,
    u"全 {total} 通り"_s,
    u"全 {total} 通り以上"_s,
    u"すべてコピー"_s,
    u"この欄のバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)\nCtrl+Shift+C はランダムに展開した1つをコピーします。"_s,
    u"展開できませんでした"_s,
    u"ネガ試す"_s,
    u"プロンプトのバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)"_s,
    u"ネガティブプロンプトのバリエーションやワイルドカードを展開して、出るプロンプトを一覧で確かめます。(Ctrl+E)"_s,
    };
    return keys;
}

// Prefixes put in front of a {what} placeholder. Languages that separate words with spaces end
// them with one, so "{what}" runs straight into the next word; Japanese and Chinese do not.
const QSet<QString> kWordSpacePrefixes = {u"{n} カテゴリを"_s, u"{n} 件を"_s};

// Tooltips whose English text wraps at other places than the Japanese one.
const QSet<QString> kRewrappedInEnglish = {
    u"チェック中は登録名だけを探します。\n外すと本文・ネガティブ・備考・カテゴリ名からも探します。"_s,
    u"チェック中は1行に1つずつ積みます。\nそのままワイルドカードになる形です。\n外すと、カンマでつないで1行にまとめます。"_s,
};

const QList<CatalogueEntry>& table_of(const QString& code)
{
    // Maps en to EN and zh to ZH; any other code, ja included, gets KO, so callers pass only en,
    // zh or ko, as the shared data rows do.
    if (code == u"en") {
        return sorvane::i18n::EN();
    }
    return code == u"zh" ? sorvane::i18n::ZH() : sorvane::i18n::KO();
}

QStringList keys_of(const QList<CatalogueEntry>& table)
{
    // Keys are decoded from UTF-8 in table order, so the result can be compared as a plain string
    // list with catalogue() and with another table's keys.
    QStringList keys;
    for (const CatalogueEntry& entry : table) {
        keys << QString::fromUtf8(entry.key);
    }
    return keys;
}

// The names between single braces ({{ and }} are literal braces, not
// placeholders); of a plural placeholder {name|one|other}, the name.
QSet<QString> placeholder_names(const QString& text)
{
    QSet<QString> names;
    // A pair {{ is stepped over as a literal, and a lone } needs no handling because only { starts
    // a placeholder. For {{{n}}} the first two braces are skipped, the third opens a placeholder
    // and its name is n.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'{' && i + 1 < text.size() && text.at(i + 1) == u'{') {
            ++i;
        } else if (text.at(i) == u'{') {
            // Relies on each single { in the text having a later }. The name is what precedes the
            // first bar, so {n|# test|# tests} yields n and a plain {title} yields title.
            const qsizetype close = text.indexOf(u'}', i);
            names.insert(text.mid(i + 1, close - i - 1).section(u'|', 0, 0));
            i = close;
        }
    }
    return names;
}

// The text with each placeholder of `name` filled with `value`, a text: a
// plural placeholder takes its second form, '#' standing for the value.
QString filled_with(QString text, const QString& name, const QString& value)
{
    // Plain placeholders of the name are replaced first; the pattern below then handles plural
    // placeholders of the same name.
    text.replace(u'{' + name + u'}', value);
    // Matches exactly two forms, because neither form may contain | or }, and captures the second.
    // For name n and value <n>, {n|# test|# tests} left becomes <n> tests left. The second form is
    // right for every value this file passes, since none of them is the number one.
    const QRegularExpression plural(u"\\{"_s + QRegularExpression::escape(name) + u"\\|[^|}]*\\|([^|}]*)\\}"_s);
    // After each replacement the text is searched again from the start, until no plural
    // placeholder of the name is left; the values used here contain no braces, so an inserted
    // value is never matched again.
    for (QRegularExpressionMatch match = plural.match(text); match.hasMatch(); match = plural.match(text)) {
        text.replace(match.capturedStart(), match.capturedLength(), match.captured(1).replace(u'#', value));
    }
    return text;
}

int leading_space(const QString& text)
{
    int n = 0;
    // Counts whitespace characters before the first non-space one; an all-space text counts in
    // full.
    while (n < text.size() && text.at(n).isSpace()) {
        ++n;
    }
    return n;
}

int trailing_space(const QString& text)
{
    int n = 0;
    // Counts from the end backward. For the prefix keys ending in を this is zero, yet their
    // English and Korean texts must give exactly one.
    while (n < text.size() && text.at(text.size() - 1 - n).isSpace()) {
        ++n;
    }
    return n;
}

// Installs a one-entry table for a language for the length of a test row.
void override_entry(const QString& code, const QString& key, const QString& text)
{
    // Key and text are converted to UTF-8 because CatalogueEntry holds byte strings, as keys_of
    // decodes them. cleanup removes the override again by installing an empty table.
    const QByteArray key_utf8 = key.toUtf8();
    const QByteArray text_utf8 = text.toUtf8();
    sorvane::i18n::set_table_override_for_testing(code, {{key_utf8.constData(), text_utf8.constData()}});
}

TValues n_is(const QVariant& n)
{
    // The QVariant keeps the value's type, so rows can pass n as int, qlonglong, qulonglong or
    // text and see how plurals treat each.
    return {{u"n"_s, n}};
}

}  // namespace

// Data-driven slots come in pairs: the _data slot adds named rows, and the slot of the same name
// reads them with QFETCH, once per row.
class TestI18n : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void t_fills_and_falls_back_data();
    void t_fills_and_falls_back();
    void values_show_in_their_ordinary_text_form_data();
    void values_show_in_their_ordinary_text_form();
    void set_language_accepts_only_the_four_codes_data();
    void set_language_accepts_only_the_four_codes();
    void languages_are_listed_in_menu_order();
    void tables_follow_the_catalogue_data();
    void tables_follow_the_catalogue();
    void every_entry_fills_in_its_language_data();
    void every_entry_fills_in_its_language();
};

void TestI18n::cleanup()
{
    // Clears the override of each translated language with an empty table, then returns to
    // Japanese, so no row sees a translation or a language left by another.
    for (const QString& code : {u"en"_s, u"zh"_s, u"ko"_s}) {
        sorvane::i18n::set_table_override_for_testing(code, {});
    }
    sorvane::i18n::set_language(u"ja"_s);
}

void TestI18n::t_fills_and_falls_back_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("translation");  // installed for `text` when not empty
    QTest::addColumn<QString>("text");
    QTest::addColumn<TValues>("values");
    QTest::addColumn<QString>("expected");

    // One key shared by the first rows, so that only the language decides the result.
    const QString more = u"…ほか {n} 件"_s;
    // The same Japanese fragment becomes English under en and stays as the key under ja, with n
    // filled in both.
    QTest::newRow("en fragment filled") << u"en"_s << QString() << more << n_is(3) << u"…and 3 more"_s;
    QTest::newRow("ja key filled") << u"ja"_s << QString() << more << n_is(3) << u"…ほか 3 件"_s;
    QTest::newRow("zh entry filled") << u"zh"_s << QString() << u"{n} 件の削除"_s << n_is(30) << u"删除 30 项"_s;
    QTest::newRow("ko entry filled") << u"ko"_s << QString() << u"{n} 件の削除"_s << n_is(30) << u"항목 30개 삭제"_s;
    // English orders the placeholders differently from the key. The what value ends with its own
    // space, so it runs straight into the next word.
    QTest::newRow("en placeholders reordered")
        << u"en"_s << QString() << u"{what}{name} の上に移動"_s
        << TValues{{u"name"_s, u"Faces"_s}, {u"what"_s, u"2 categories "_s}} << u"Move 2 categories above Faces"_s;
    // A text absent from the table falls back to itself, still filled.
    QTest::newRow("en key missing from table") << u"en"_s << QString() << u"表にない {n} 件の文"_s << n_is(5)
                                               << u"表にない 5 件の文"_s;

    // Without values nothing is interpreted, not even broken braces.
    QTest::newRow("en no values") << u"en"_s << QString() << more << TValues{} << u"…and {n} more"_s;
    // Even the stray { at the end and the numbered {0} pass through unchanged when no values are
    // given.
    QTest::newRow("ja no values") << u"ja"_s << QString() << u"{n} 件 {{x}} {0} {"_s << TValues{}
                                  << u"{n} 件 {{x}} {0} {"_s;

    // A translation that does not fit the values gives way to the Japanese key.
    const QString key = u"{n} 件のテスト"_s;
    QTest::newRow("translation names unpassed value")
        << u"en"_s << u"{n} tests in {where}"_s << key << n_is(2) << u"2 件のテスト"_s;
    // Here the key also names what, which is not passed, so neither text can be filled and the key
    // comes back with nothing replaced.
    QTest::newRow("translation and key name unpassed value")
        << u"en"_s << u"{what}{n} tests"_s << u"{what}{n} 件のテスト"_s << n_is(2) << u"{what}{n} 件のテスト"_s;
    // Numbered and empty placeholders carry no usable name, so the translation is dropped and the
    // key is filled.
    QTest::newRow("translation numbered") << u"en"_s << u"{0} tests"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("translation empty braces") << u"en"_s << u"{} tests"_s << key << n_is(2) << u"2 件のテスト"_s;
    // Unbalanced single braces in a translation likewise make it give way to the key.
    QTest::newRow("translation open brace") << u"ko"_s << u"{n 개"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("translation close brace") << u"zh"_s << u"n} 项"_s << key << n_is(2) << u"2 件のテスト"_s;
    // Format specs, conversions and indexes inside the braces are not placeholder names, so each
    // of these translations is refused and the key is filled instead.
    QTest::newRow("translation width option") << u"en"_s << u"{n:>3} tests"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("translation conversion") << u"en"_s << u"{n!r} tests"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("translation index") << u"en"_s << u"{n[0]} tests"_s << key << n_is(2) << u"2 件のテスト"_s;

    // {n|one|other}: the first form for exactly one, the second for any other
    // value; '#' is the value. A malformed choice gives way to the key too.
    const QString plural = u"{n|# test|# tests} left"_s;
    // Exactly one takes the first form; zero and 21 take the second.
    QTest::newRow("plural one") << u"en"_s << plural << key << n_is(1) << u"1 test left"_s;
    // An unsigned one also picks the first form, while the text 1 below picks the second, so the
    // singular depends on a numeric value of one.
    QTest::newRow("plural one, unsigned") << u"en"_s << plural << key << n_is(qulonglong(1)) << u"1 test left"_s;
    QTest::newRow("plural zero") << u"en"_s << plural << key << n_is(0) << u"0 tests left"_s;
    QTest::newRow("plural many") << u"en"_s << plural << key << n_is(qlonglong(21)) << u"21 tests left"_s;
    QTest::newRow("plural of a text") << u"en"_s << plural << key << n_is(u"1"_s) << u"1 tests left"_s;
    // A form need not contain #; the chosen form is inserted as written.
    QTest::newRow("plural without #") << u"en"_s << u"one {n|test|tests}"_s << key << n_is(2) << u"one tests"_s;
    // Three forms, or a single form, make a malformed choice, and the result falls back to the
    // key.
    QTest::newRow("plural with three forms")
        << u"en"_s << u"{n|# test|# tests|# testses}"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("plural with one form") << u"en"_s << u"{n|# tests}"_s << key << n_is(2) << u"2 件のテスト"_s;
    QTest::newRow("plural of an unpassed value") << u"en"_s << u"{m|# test|# tests}"_s << key << n_is(2)
                                                 << u"2 件のテスト"_s;

    // When the key itself cannot be filled, it is returned bare.
    QTest::newRow("key numbered") << u"ja"_s << QString() << u"{0} 件"_s
                                  << TValues{{u"n"_s, 1}, {u"0"_s, 1}} << u"{0} 件"_s;
    QTest::newRow("key empty braces") << u"ja"_s << QString() << u"{} 件"_s << n_is(1) << u"{} 件"_s;
    QTest::newRow("key open brace") << u"ja"_s << QString() << u"{n 件"_s << n_is(1) << u"{n 件"_s;
    // A stray } after a placeholder also makes the key unfillable, so n stays unreplaced.
    QTest::newRow("key close brace at end") << u"ja"_s << QString() << u"{n}} 件"_s << n_is(1) << u"{n}} 件"_s;

    // Once values are passed, doubled braces become single literal braces and the text inside them
    // is no placeholder: {{n}} gives {n}, while the bare {n} gives 4.
    QTest::newRow("doubled braces") << u"ja"_s << QString() << u"{{n}} は {n}"_s << n_is(4) << u"{n} は 4"_s;
    // The first {{ gives {, the {n} gives 4 and the }} gives }, so the result is {4}.
    QTest::newRow("doubled braces around value") << u"ja"_s << QString() << u"{{{n}}}"_s << n_is(4) << u"{4}"_s;
    QTest::newRow("doubled braces in translation")
        << u"en"_s << u"{{{n}}} tests"_s << key << n_is(4) << u"{4} tests"_s;
    // Values that no placeholder names are ignored and do not make the fill fail.
    QTest::newRow("unnamed values ignored") << u"ja"_s << QString() << u"{n} 件"_s
                                            << TValues{{u"extra"_s, u"x"_s}, {u"n"_s, 1}} << u"1 件"_s;
    QTest::newRow("same value twice") << u"ja"_s << QString() << u"{n}/{n}"_s << n_is(7) << u"7/7"_s;
    // Inserted values are not scanned again: title's value {n}} stays literal, even though n is
    // passed too.
    QTest::newRow("braces in a value stay literal")
        << u"ja"_s << QString() << u"「{title}」"_s << TValues{{u"title"_s, u"{n}}"_s}, {u"n"_s, 9}}
        << u"「{n}}」"_s;
}

void TestI18n::t_fills_and_falls_back()
{
    QFETCH(QString, language);
    QFETCH(QString, translation);
    QFETCH(QString, text);
    QFETCH(TValues, values);
    QFETCH(QString, expected);

    // set_language returns the code it actually set, so this also checks that each row's language
    // is accepted.
    QCOMPARE(sorvane::i18n::set_language(language), language);
    if (!translation.isEmpty()) {
        override_entry(language, text, translation);
        // The translation is what the lookup finds, so a Japanese result below is a fallback.
        QCOMPARE(sorvane::t(text), translation);
    }
    // With values, the result is the filled translation or, when that cannot be filled, the filled
    // key.
    QCOMPARE(sorvane::t(text, values), expected);
}

void TestI18n::values_show_in_their_ordinary_text_form_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    // Each value type has a fixed text form: bool prints as True, and integers print in full up to
    // the unsigned 64-bit maximum.
    QTest::newRow("int") << QVariant(3) << u"3"_s;
    QTest::newRow("negative int") << QVariant(-12) << u"-12"_s;
    QTest::newRow("long long") << QVariant(qlonglong(1234567890123)) << u"1234567890123"_s;
    QTest::newRow("unsigned max") << QVariant(std::numeric_limits<qulonglong>::max()) << u"18446744073709551615"_s;
    QTest::newRow("bool") << QVariant(true) << u"True"_s;
    QTest::newRow("text") << QVariant(u"猫 cat"_s) << u"猫 cat"_s;
    QTest::newRow("fraction") << QVariant(2.5) << u"2.5"_s;
    // A whole double keeps .0, and negative zero keeps its sign. Fixed notation covers 0.0001 up
    // to 1e15; beyond that the exponent carries a sign and at least two digits, as 1.5e-05 and
    // 1e+16 show. Non-whole values print their shortest round-trip digits, as the third does.
    QTest::newRow("whole double") << QVariant(3.0) << u"3.0"_s;
    QTest::newRow("tenth") << QVariant(0.1) << u"0.1"_s;
    QTest::newRow("third") << QVariant(1.0 / 3.0) << u"0.3333333333333333"_s;
    QTest::newRow("negative zero") << QVariant(-0.0) << u"-0.0"_s;
    QTest::newRow("small fixed") << QVariant(0.0001) << u"0.0001"_s;
    QTest::newRow("small scientific") << QVariant(1.5e-5) << u"1.5e-05"_s;
    QTest::newRow("large fixed") << QVariant(1e15) << u"1000000000000000.0"_s;
    QTest::newRow("large scientific") << QVariant(1e16) << u"1e+16"_s;
    QTest::newRow("many digits") << QVariant(-1.2345678901234567e+300) << u"-1.2345678901234567e+300"_s;
    // Infinity and NaN print in lower case.
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << u"inf"_s;
    QTest::newRow("nan") << QVariant(std::nan("")) << u"nan"_s;
}

void TestI18n::values_show_in_their_ordinary_text_form()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);

    // The brackets show that the value is inserted with no padding on either side.
    QCOMPARE(sorvane::t(u"[{v}]"_s, {{u"v"_s, value}}), u'[' + expected + u']');
}

void TestI18n::set_language_accepts_only_the_four_codes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("delete_label");

    // Only the four exact lower-case codes are accepted. Anything else, including other case, a
    // leading space, empty or null, falls back to ja.
    QTest::newRow("ja") << u"ja"_s << u"ja"_s << u"削除"_s;
    QTest::newRow("en") << u"en"_s << u"en"_s << u"Delete"_s;
    QTest::newRow("zh") << u"zh"_s << u"zh"_s << u"删除"_s;
    QTest::newRow("ko") << u"ko"_s << u"ko"_s << u"삭제"_s;
    QTest::newRow("unknown") << u"fr"_s << u"ja"_s << u"削除"_s;
    QTest::newRow("upper case") << u"EN"_s << u"ja"_s << u"削除"_s;
    QTest::newRow("padded") << u" en"_s << u"ja"_s << u"削除"_s;
    QTest::newRow("empty") << u""_s << u"ja"_s << u"削除"_s;
    QTest::newRow("null") << QString() << u"ja"_s << u"削除"_s;
}

void TestI18n::set_language_accepts_only_the_four_codes()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QFETCH(QString, delete_label);

    // Start from another language so that falling back to Japanese is a real change.
    sorvane::i18n::set_language(u"ko"_s);
    // The returned code and current_language must agree, and translating the delete key shows
    // which table is in effect.
    QCOMPARE(sorvane::i18n::set_language(code), expected);
    QCOMPARE(sorvane::i18n::current_language(), expected);
    QCOMPARE(sorvane::t(u"削除"_s), delete_label);
}

void TestI18n::languages_are_listed_in_menu_order()
{
    const QList<sorvane::Language> expected = {
        {u"ja"_s, u"日本語"_s, u"Japanese"_s},
        {u"en"_s, u"English"_s, u"English"_s},
        {u"zh"_s, u"简体中文"_s, u"Simplified Chinese"_s},
        {u"ko"_s, u"한국어"_s, u"Korean"_s},
    };
    const auto same = [](const sorvane::Language& a, const sorvane::Language& b) {
        return a.code == b.code && a.native_name == b.native_name && a.english_name == b.english_name;
    };
    // available_languages hands back a list the caller may change. Removing its first entry and
    // renaming the next must leave LANGUAGES and later calls untouched.
    QList<sorvane::Language> copy = sorvane::i18n::available_languages();
    QCOMPARE(copy.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(same(copy.at(i), expected.at(i)), qPrintable(expected.at(i).code));
    }

    copy.removeFirst();
    // After removeFirst the first element is the English entry, which is index 1 in LANGUAGES, the
    // entry checked just below.
    copy.first().native_name = u"changed"_s;
    QCOMPARE(sorvane::i18n::LANGUAGES().size(), expected.size());
    QVERIFY(same(sorvane::i18n::LANGUAGES().at(1), expected.at(1)));
    QCOMPARE(sorvane::i18n::available_languages().size(), expected.size());
}

void TestI18n::tables_follow_the_catalogue_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("en") << u"en"_s;
    QTest::newRow("zh") << u"zh"_s;
    QTest::newRow("ko") << u"ko"_s;
}

void TestI18n::tables_follow_the_catalogue()
{
    QFETCH(QString, code);
    const QList<CatalogueEntry>& table = table_of(code);

    // The catalogue holds 415 keys with no duplicates. A new key has to go into every table at the
    // same position, and this count has to change with it.
    QCOMPARE(catalogue().size(), 415);
    QCOMPARE(QSet<QString>(catalogue().begin(), catalogue().end()).size(), 415);
    QCOMPARE(keys_of(table), catalogue());
    // All three tables therefore share one key order with the English table.
    QCOMPARE(keys_of(table), keys_of(sorvane::i18n::EN()));

    // English and Korean separate words with spaces and Chinese does not, which decides how the
    // {what} prefixes must end.
    const bool spaced = code != u"zh";
    for (const CatalogueEntry& entry : table) {
        const QString key = QString::fromUtf8(entry.key);
        const QString text = QString::fromUtf8(entry.text);
        const QByteArray where = entry.key;
        // The entry's key bytes label any failure, so the offending entry can be found.
        QVERIFY2(!text.trimmed().isEmpty(), where.constData());
        // A translation must use exactly the key's placeholder names, a plural counted by its name
        // alone.
        QVERIFY2(placeholder_names(text) == placeholder_names(key), where.constData());
        // Line breaks must match in count, except for the English tooltips listed in
        // kRewrappedInEnglish.
        if (!(code == u"en" && kRewrappedInEnglish.contains(key))) {
            QVERIFY2(text.count(u'\n') == key.count(u'\n'), where.constData());
        }
        QVERIFY2(leading_space(text) == leading_space(key), where.constData());
        // In English and Korean, a prefix such as {n} カテゴリを must end in exactly one space, as in 2
        // categories followed by a space, so that {what}{name} reads as two words. Every other
        // text keeps the key's trailing space.
        if (spaced && kWordSpacePrefixes.contains(key)) {
            QVERIFY2(trailing_space(text) == 1 && text.endsWith(u' '), where.constData());
        } else {
            QVERIFY2(trailing_space(text) == trailing_space(key), where.constData());
        }
    }
}

void TestI18n::every_entry_fills_in_its_language_data()
{
    // Runs over the same en, zh and ko rows as tables_follow_the_catalogue.
    tables_follow_the_catalogue_data();
}

void TestI18n::every_entry_fills_in_its_language()
{
    QFETCH(QString, code);
    sorvane::i18n::set_language(code);

    for (const CatalogueEntry& entry : table_of(code)) {
        const QString key = QString::fromUtf8(entry.key);
        QString expected = QString::fromUtf8(entry.text);
        // The extra unused value checks that values naming no placeholder never stop a fill.
        TValues values = {{u"unused"_s, 0}};
        for (const QString& name : placeholder_names(key)) {
            // Each placeholder gets the value <name>, which contains no braces, and filled_with
            // builds the expected text from the table's own translation. For {what}{name} の上に移動,
            // the English result holds <what> and <name> in the translation's order.
            const QString value = u'<' + name + u'>';
            values.append({name, value});
            expected = filled_with(expected, name, value);
        }
        // Without values, the translation is returned exactly as stored, with placeholders and
        // doubled braces untouched.
        QCOMPARE(sorvane::t(key), QString::fromUtf8(entry.text));
        QCOMPARE(sorvane::t(key, values), expected);
    }
}

// QTEST_APPLESS_MAIN runs the tests without creating any application object.
QTEST_APPLESS_MAIN(TestI18n)

#include "test_i18n.moc"
