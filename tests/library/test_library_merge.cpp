// Merging two versions of the library: the rules on small libraries written
// in a compact notation, a random model of two machines editing one library,
// and the helpers that find sync clients' conflict copies and a common base.
#include "merge_model.h"

#include "library/json_io.h"
#include "library/library_merge.h"
#include "library/record_view.h"
#include "shell/i18n.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;
namespace json = sorvane::json;
using sorvane::CategoryView;
using sorvane::ItemView;
using sorvane::merge_libraries;
using sorvane::MergeResult;
using sorvane::MergeSummary;

namespace {

// --- the compact notation -----------------------------------------------------
//
// "A(A1=Cats,A2),B | A: a b{text=x,note=y}; B:"
// Categories before the bar: id, "=name" when the name is not the id,
// children in parentheses. Item lists after it: key, colon, records by id,
// with the fields that differ from a fresh record in braces (a fresh record
// has its id as title and empty text, neg, note and image).

const char* const kItemFields[] = {"title", "text", "neg", "note", "image"};

// Strips only space characters at both ends, not tabs. An all-space or empty string gives an empty
// result.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Recursive descent over the category part of the notation, advancing pos, which the caller owns.
// Each label up to '(', ')' or ',' becomes a node. It stops at ')' or at the end, leaving pos on
// the ')' so the caller can step past it. For example, "A(A1=Cats),B" gives A, with child A1 named
// Cats, then B named B.
json::Value parse_nodes(const std::string& text, std::size_t& pos)
{
    json::Array list;
    while (pos < text.size() && text[pos] != ')') {
        std::size_t end = text.find_first_of("(),", pos);
        end = end == std::string::npos ? text.size() : end;
        const std::string label = trimmed(text.substr(pos, end - pos));
        pos = end;
        json::Array children;
        // A '(' right after a label opens its children. The recursive call returns with pos on the
        // matching ')', and the second increment steps past it.
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            children = parse_nodes(text, pos).as_array();
            ++pos;
        }
        // With no '=', substr(0, npos) takes the whole label, so id and name are the same.
        const auto eq = label.find('=');
        json::Object node;
        node.set("id", json::Value(label.substr(0, eq)));
        node.set("name", json::Value(eq == std::string::npos ? label : label.substr(eq + 1)));
        node.set("children", json::Value(std::move(children)));
        list.emplace_back(std::move(node));
        // The comma between siblings is consumed here; a ')' is left for the enclosing call.
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
        }
    }
    return json::Value(std::move(list));
}

// A fresh record in the order id, title, text, neg, note, image. The title equals the id and the
// other four fields are empty strings. print_item treats exactly these values as unchanged and
// leaves them out.
json::Value make_item(const std::string& id)
{
    json::Object record;
    record.set("id", json::Value(id));
    record.set("title", json::Value(id));
    for (const char* field : {"text", "neg", "note", "image"}) {
        record.set(field, json::Value(""));
    }
    return json::Value(std::move(record));
}

// The token is an id, optionally followed by a brace list of field=value pairs. For
// "b{text=x,note=y}" it builds make_item("b") and then sets text and note.
json::Value parse_item(const std::string& token)
{
    const auto brace = token.find('{');
    json::Value record = make_item(token.substr(0, brace));
    if (brace != std::string::npos) {
        // Takes what lies between the first '{' and the final character, which is taken to be the
        // closing '}'.
        const std::string inner = token.substr(brace + 1, token.size() - brace - 2);
        std::size_t start = 0;
        while (start <= inner.size()) {
            std::size_t comma = inner.find(',', start);
            comma = comma == std::string::npos ? inner.size() : comma;
            const std::string pair = inner.substr(start, comma - start);
            const auto eq = pair.find('=');
            // Sets the named field to the text after '='. "note=" gives an empty value, and a name
            // outside the fresh fields, such as rating, adds a new member.
            record.mut_object().set(pair.substr(0, eq), json::Value(pair.substr(eq + 1)));
            start = comma + 1;
        }
    }
    return record;
}

// Builds the items object from the part after the bar. Parts are split on ';', each as "key:
// tokens". A part with no colon is skipped, and a key followed by no tokens gets an empty list.
// For example, "A: a b{text=x}; B:" gives A with records a and b, and B with none.
json::Value parse_lists(const std::string& text)
{
    json::Object lists;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        const auto colon = part.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        json::Array records;
        std::string rest = part.substr(colon + 1);
        std::size_t at = 0;
        while (at < rest.size()) {
            while (at < rest.size() && rest[at] == ' ') {
                ++at;
            }
            if (at >= rest.size()) {
                break;
            }
            std::size_t stop = at;
            int depth = 0;
            // A token ends at a space outside braces, so a value with spaces such as {title=a
            // (other copy),text=t} stays one token.
            while (stop < rest.size() && (depth > 0 || rest[stop] != ' ')) {
                depth += rest[stop] == '{' ? 1 : rest[stop] == '}' ? -1 : 0;
                ++stop;
            }
            records.push_back(parse_item(rest.substr(at, stop - at)));
            at = stop;
        }
        lists.set(trimmed(part.substr(0, colon)), json::Value(std::move(records)));
    }
    return json::Value(std::move(lists));
}

// Builds a whole library root from the notation, with an empty ui_state object. Text without a bar
// has no item lists.
json::Value library(const std::string& text)
{
    const auto bar = text.find('|');
    std::size_t pos = 0;
    const std::string tree = trimmed(text.substr(0, bar));
    json::Object root;
    root.set("categories", parse_nodes(tree, pos));
    root.set("items", parse_lists(bar == std::string::npos ? std::string() : text.substr(bar + 1)));
    root.set("ui_state", json::make_object());
    return json::Value(std::move(root));
}

// Ids the inputs had; any other id in a result is an other copy, shown as "new".
using Known = std::unordered_set<std::string>;

// Adds every category id, walking children recursively, and every item id in every list, so
// print_item can tell records from the inputs apart from records the merge created.
void collect_known(const json::Value& root, Known& known)
{
    std::function<void(const json::Array&)> walk = [&](const json::Array& list) {
        for (const json::Value& node : list) {
            known.insert(CategoryView(node).id());
            walk(CategoryView(node).children());
        }
    };
    walk(root.as_object().find("categories")->as_array());
    for (const auto& [key, list] : root.as_object().find("items")->as_object()) {
        for (const json::Value& record : list.as_array()) {
            known.insert(ItemView(record).id());
        }
    }
}

// The inverse of parse_nodes. "=name" is added only when the name differs from the id, and
// parentheses only when there are children.
std::string print_nodes(const json::Array& list)
{
    std::string out;
    for (const json::Value& node : list) {
        const CategoryView view(node);
        out += out.empty() ? "" : ",";
        out += view.id();
        if (view.name_utf8() != view.id()) {
            out += "=" + view.name_utf8();
        }
        if (!view.children().empty()) {
            out += "(" + print_nodes(view.children()) + ")";
        }
    }
    return out;
}

// Prints a record in the notation. An id not found in any input is printed as "new". Fields equal
// to their fresh value are left out: an empty text, neg, note or image, and a title equal to the
// id. Any other member is always printed, in the record's own member order.
std::string print_item(const json::Value& record, const Known& known)
{
    const ItemView view(record);
    const bool copy = known.count(view.id()) == 0;
    std::string out = copy ? "new" : view.id();
    std::string fields;
    for (const auto& [key, value] : record.as_object()) {
        if (key == "id") {
            continue;
        }
        const std::string text = sorvane::value_text(&value);
        // A copy's title is always printed, because it carries the "(other copy)" mark and its new
        // id never equals the title.
        const bool fresh = key == "title" ? (!copy && text == view.id())
                                          : std::find_if(std::begin(kItemFields), std::end(kItemFields),
                                                         [&](const char* f) { return key == f; }) !=
                                                    std::end(kItemFields) &&
                                                text.empty();
        if (!fresh) {
            fields += (fields.empty() ? "" : ",") + key + "=" + text;
        }
    }
    return fields.empty() ? out : out + "{" + fields + "}";
}

// Prints the tree, then " |", then each list as " key: items", with "; " between lists. The
// inputs' notation is rebuilt, so a result like "A | A: a b" can be compared as text.
std::string print(const json::Value& root, const Known& known)
{
    std::string out = print_nodes(root.as_object().find("categories")->as_array()) + " |";
    bool first = true;
    for (const auto& [key, list] : root.as_object().find("items")->as_object()) {
        out += first ? " " : "; ";
        first = false;
        out += key + ":";
        for (const json::Value& record : list.as_array()) {
            out += " " + print_item(record, known);
        }
    }
    return out;
}

// The merge result together with the ids of all three inputs, which text() needs to print copies
// as "new".
struct Merged {
    MergeResult result;
    Known known;
    QString text() const { return QString::fromStdString(print(result.root, known)); }
};

// A base of "-" means no common version, and nullptr is passed instead. b is still built from "-",
// and its ids go into known, which is harmless because they only decide which ids print as "new".
Merged merge_texts(const QString& base, const QString& ours, const QString& theirs)
{
    const json::Value b = library(base.toStdString());
    const json::Value o = library(ours.toStdString());
    const json::Value t = library(theirs.toStdString());
    Merged merged{merge_libraries(base == u"-"_s ? nullptr : &b, o, t), {}};
    for (const json::Value* side : {&b, &o, &t}) {
        collect_known(*side, merged.known);
    }
    return merged;
}

// Formats the counts in the order of the rows' counts column.
QString summary_counts(const MergeSummary& s)
{
    return u"%1 %2 %3 %4 | %5 %6 %7"_s.arg(s.items_added)
        .arg(s.items_changed)
        .arg(s.items_removed)
        .arg(s.other_copies)
        .arg(s.categories_added)
        .arg(s.categories_changed)
        .arg(s.categories_removed);
}

json::Value parse_text(const QByteArray& text)
{
    return json::parse(std::string_view(text.constData(), std::size_t(text.size())));
}

// Truncates any existing file. Returns true only when every byte was written.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// setFileTime works on an open file, hence the open before setting the modification time.
bool set_mtime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

}  // namespace

class TestLibraryMerge final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void three_way_rules_data();
    void three_way_rules();
    void rules_give_the_same_result_again_data();
    void rules_give_the_same_result_again();
    void renamed_on_both_sides_is_named_in_the_summary();
    void interface_state_keeps_our_values_and_adds_theirs();
    void odd_records_are_kept_from_ours();
    void details_name_what_came_in();
    void summary_text_data();
    void summary_text();
    void random_edits_on_two_machines_all_survive();
    void conflict_copy_names_data();
    void conflict_copy_names();
    void conflict_copy_dates_data();
    void conflict_copy_dates();
    void conflict_copies_are_found_beside_the_file_and_its_link_target();
    void merge_base_is_the_newest_common_ancestor();
};

// Runs before every test, so a language left set by a summary_text row does not reach the next
// test and English texts compare as written.
void TestLibraryMerge::init()
{
    sorvane::i18n::set_language(u"en"_s);
}

// Leaves the language as "ja" once all tests have run.
void TestLibraryMerge::cleanupTestCase()
{
    sorvane::i18n::set_language(u"ja"_s);
}

// Each row gives base, ours and theirs in the notation, plus the expected result and counts. The
// counts describe only what reaches ours from theirs: ours' own deletion of b counts nothing,
// while the same deletion made in theirs counts as one removal.
void TestLibraryMerge::three_way_rules_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("counts");  // items added changed removed copies | categories added changed removed

    // Additions and where they go.
    QTest::newRow("added on both sides, each after its neighbour")
        << "A | A: a b c" << "A | A: a x b c" << "A | A: a b y c" << "A | A: a x b y c" << "1 0 0 0 | 0 0 0";
    QTest::newRow("theirs added first in a list goes to the start")
        << "A | A: a b" << "A | A: a b" << "A | A: y a b" << "A | A: y a b" << "1 0 0 0 | 0 0 0";
    // Theirs' additions y and z follow a, their neighbour there, and ours' own addition x comes
    // after the whole run.
    QTest::newRow("a run of theirs additions stays in order after its neighbour")
        << "A | A: a b" << "A | A: a x b" << "A | A: a y z b" << "A | A: a y z x b" << "2 0 0 0 | 0 0 0";
    // y follows b in theirs, but ours deleted b, so y goes after a, the nearest earlier record
    // ours still has. b stays deleted.
    QTest::newRow("neighbour deleted here: after the nearest one still here")
        << "A | A: a b c" << "A | A: a c" << "A | A: a b y c" << "A | A: a y c" << "1 0 0 0 | 0 0 0";
    // Equal records with the same id are matched, so n appears once, at ours' place, and nothing
    // is counted.
    QTest::newRow("the same record added on both sides is there once")
        << "A | A: a" << "A | A: a n{text=t}" << "A | A: n{text=t} a" << "A | A: a n{text=t}"
        << "0 0 0 0 | 0 0 0";

    // Deletions against edits.
    QTest::newRow("deleted here, untouched there: stays deleted")
        << "A | A: a b" << "A | A: a" << "A | A: a b" << "A | A: a" << "0 0 0 0 | 0 0 0";
    QTest::newRow("deleted there, untouched here: deleted")
        << "A | A: a b" << "A | A: a b" << "A | A: a" << "A | A: a" << "0 0 1 0 | 0 0 0";
    // Ours' edit to b outweighs theirs' deletion, so nothing reaches ours and nothing is counted.
    QTest::newRow("deleted there, edited here: our edit stays")
        << "A | A: a b" << "A | A: a b{note=mine}" << "A | A: a" << "A | A: a b{note=mine}" << "0 0 0 0 | 0 0 0";
    // Theirs' edit outweighs ours' deletion, so b comes back at its place in theirs and counts as
    // an added item.
    QTest::newRow("deleted here, edited there: their edit comes back")
        << "A | A: a b c" << "A | A: a c" << "A | A: a b{text=theirs} c" << "A | A: a b{text=theirs} c"
        << "1 0 0 0 | 0 0 0";
    QTest::newRow("deleted on both sides")
        << "A | A: a b" << "A | A: a" << "A | A: a" << "A | A: a" << "0 0 0 0 | 0 0 0";

    // Field changes.
    QTest::newRow("a field changed there only is taken")
        << "A | A: a" << "A | A: a" << "A | A: a{text=new}" << "A | A: a{text=new}" << "0 1 0 0 | 0 0 0";
    QTest::newRow("a field changed here only stays")
        << "A | A: a" << "A | A: a{neg=mine}" << "A | A: a" << "A | A: a{neg=mine}" << "0 0 0 0 | 0 0 0";
    QTest::newRow("different fields on each side are combined")
        << "A | A: a" << "A | A: a{title=T}" << "A | A: a{note=N}" << "A | A: a{title=T,note=N}"
        << "0 1 0 0 | 0 0 0";
    QTest::newRow("the same change on both sides is one change")
        << "A | A: a" << "A | A: a{text=same}" << "A | A: a{text=same}" << "A | A: a{text=same}"
        << "0 0 0 0 | 0 0 0";
    // Both sides changed text, so ours keeps its whole record and theirs' whole version follows it
    // under a new id. The copy's title is a with " (other copy)" added, and it counts as a copy,
    // not a change.
    QTest::newRow("the same field changed to different values keeps both whole")
        << "A | A: a b" << "A | A: a{text=mine,note=n} b" << "A | A: a{text=theirs} b"
        << "A | A: a{text=mine,note=n} new{title=a (other copy),text=theirs} b" << "0 0 0 1 | 0 0 0";
    // Clearing a field counts as a change, so it conflicts with theirs' different value in the
    // same way.
    QTest::newRow("removed here, changed there keeps both")
        << "A | A: a{note=x}" << "A | A: a{note=}" << "A | A: a{note=y}"
        << "A | A: a new{title=a (other copy),note=y}" << "0 0 0 1 | 0 0 0";
    QTest::newRow("a member only theirs added is taken")
        << "A | A: a" << "A | A: a" << "A | A: a{rating=5}" << "A | A: a{rating=5}" << "0 1 0 0 | 0 0 0";

    // Items moving between categories.
    QTest::newRow("moved there only: taken, after its neighbour there")
        << "A,B | A: a b; B: c d" << "A,B | A: a b; B: c d" << "A,B | A: b; B: c a d"
        << "A,B | A: b; B: c a d" << "0 1 0 0 | 0 0 0";
    QTest::newRow("moved here only stays")
        << "A,B | A: a b; B: c" << "A,B | A: b; B: c a" << "A,B | A: a b; B: c" << "A,B | A: b; B: c a"
        << "0 0 0 0 | 0 0 0";
    // The record goes to theirs' place, carries ours' text, and counts as one change.
    QTest::newRow("moved there and edited here: both taken")
        << "A,B | A: a; B: c" << "A,B | A: a{text=mine}; B: c" << "A,B | A:; B: a c"
        << "A,B | A:; B: a{text=mine} c" << "0 1 0 0 | 0 0 0";
    // Both versions move to B: ours' record at theirs' place and theirs' copy right after it. This
    // counts one change for the move and one copy.
    QTest::newRow("moved there, the same field changed on both: both versions follow the move")
        << "A,B | A: a; B: c" << "A,B | A: a{text=o}; B: c" << "A,B | A:; B: a{text=t} c"
        << "A,B | A:; B: a{text=o} new{title=a (other copy),text=t} c" << "0 1 0 1 | 0 0 0";
    QTest::newRow("moved on both sides to different places: ours")
        << "A,B,C | A: a; B:; C:" << "A,B,C | A:; B: a; C:" << "A,B,C | A:; B:; C: a"
        << "A,B,C | A:; B: a; C:" << "0 0 0 0 | 0 0 0";

    // Categories.
    QTest::newRow("renamed there only is taken")
        << "A,B | A:; B:" << "A,B | A:; B:" << "A=Animals,B | A:; B:" << "A=Animals,B | A:; B:"
        << "0 0 0 0 | 0 1 0";
    QTest::newRow("category added there with its items, after its neighbour")
        << "A,B | A:; B:" << "A,B | A:; B:" << "A,N,B | A:; B:; N: n1 n2" << "A,N,B | A:; B:; N: n1 n2"
        << "2 0 0 0 | 1 0 0";
    QTest::newRow("subcategory added there")
        << "A,B | A:; B:" << "A,B | A:; B:" << "A(A1),B | A:; B:; A1:" << "A(A1),B | A:; B:; A1:"
        << "0 0 0 0 | 1 0 0";
    QTest::newRow("deleted there with its items, untouched here: deleted")
        << "A,B | A: a; B: b c" << "A,B | A: a; B: b c" << "A | A: a" << "A | A: a" << "0 0 2 0 | 0 0 1";
    // B survives holding only b, which ours edited. c is removed as theirs asked, and B is not
    // counted as a removed category.
    QTest::newRow("deleted there, an item edited here: kept with that item")
        << "A,B | A: a; B: b c" << "A,B | A: a; B: b{note=mine} c" << "A | A: a" << "A,B | A: a; B: b{note=mine}"
        << "0 0 1 0 | 0 0 0";
    QTest::newRow("deleted there, renamed here: kept")
        << "A,B | A:; B:" << "A,B=Birds | A:; B:" << "A | A:" << "A,B=Birds | A:; B:" << "0 0 0 0 | 0 0 0";
    QTest::newRow("deleted there, a subcategory added here: kept")
        << "A,B | A:; B:" << "A,B(B1) | A:; B:; B1:" << "A | A:" << "A,B(B1) | A:; B:; B1:"
        << "0 0 0 0 | 0 0 0";
    // B comes back with only n. b stays deleted because ours deleted it and theirs did not touch
    // it.
    QTest::newRow("deleted here, an item added there: comes back with it")
        << "A,B | A:; B: b" << "A | A:" << "A,B | A:; B: b n" << "A,B | A:; B: n" << "1 0 0 0 | 1 0 0";
    QTest::newRow("moved under another parent there: taken")
        << "A,B | A:; B:" << "A,B | A:; B:" << "A(B) | A:; B:" << "A(B) | A:; B:" << "0 0 0 0 | 0 1 0";
    QTest::newRow("reordered there only: taken")
        << "A,B,C | A:; B:; C:" << "A,B,C | A:; B:; C:" << "C,A,B | A:; B:; C:" << "C,A,B | A:; B:; C:"
        << "0 0 0 0 | 0 1 0";
    QTest::newRow("reordered on both sides: ours")
        << "A,B,C | A:; B:; C:" << "B,A,C | A:; B:; C:" << "A,C,B | A:; B:; C:" << "B,A,C | A:; B:; C:"
        << "0 0 0 0 | 0 0 0";
    // Applying both moves would make A and B each other's parent, so ours' tree is kept.
    QTest::newRow("moves on each side that would make a loop: ours")
        << "A,B | A:; B:" << "B(A) | A:; B:" << "A(B) | A:; B:" << "B(A) | A:; B:" << "0 0 0 0 | 0 0 0";

    // No common version: a union by ids.
    QTest::newRow("no base: records of both sides kept")
        << "-" << "A | A: a b" << "A,B | A: a c; B: d" << "A,B | A: a c b; B: d" << "2 0 0 0 | 1 0 0";
    // Without a base, records are matched by id. c is placed after a, its neighbour in theirs, and
    // B comes in with d. Two items and one category are counted as added.
    QTest::newRow("no base: the same id with other content keeps both")
        << "-" << "A | A: a{text=one}" << "A | A: a{text=two}" << "A | A: a{text=one} new{title=a (other copy),text=two}"
        << "0 0 0 1 | 0 0 0";
    // Without a base, nothing can be told to be a deletion, so records missing on one side stay.
    QTest::newRow("no base: nothing is deleted")
        << "-" << "A,B | A: a; B: b" << "A | A:" << "A,B | A: a; B: b" << "0 0 0 0 | 0 0 0";
}

// Checks both the printed result and the counts for each row.
void TestLibraryMerge::three_way_rules()
{
    QFETCH(QString, base);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, expected);
    QFETCH(QString, counts);
    const Merged merged = merge_texts(base, ours, theirs);
    QCOMPARE(merged.text(), expected);
    QCOMPARE(summary_counts(merged.result.summary), counts);
}

void TestLibraryMerge::rules_give_the_same_result_again_data()
{
    // Uses the same rows as three_way_rules.
    three_way_rules_data();
}

// Merging the result with the same other version again changes nothing and
// reports nothing: an other copy is not added twice.
void TestLibraryMerge::rules_give_the_same_result_again()
{
    QFETCH(QString, base);
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    const json::Value b = library(base.toStdString());
    const json::Value t = library(theirs.toStdString());
    const json::Value* base_ptr = base == u"-"_s ? nullptr : &b;
    const MergeResult first = merge_libraries(base_ptr, library(ours.toStdString()), t);
    // Merges the first result as ours against the same base and theirs. Every change from theirs
    // is already in it, so the text must not change and no copy may be added twice.
    const MergeResult second = merge_libraries(base_ptr, first.root, t);
    QCOMPARE(json::to_text(second.root), json::to_text(first.root));
    QVERIFY(second.summary.empty());
}

void TestLibraryMerge::renamed_on_both_sides_is_named_in_the_summary()
{
    // Both sides renamed A and ours' name stays. The rename conflict is listed as ours' name, then
    // "←", then theirs' name. B was renamed only in theirs, so it is taken, and it is the one
    // counted change.
    const Merged merged = merge_texts(u"A,B | A:; B:"_s, u"A=Ours,B | A:; B:"_s, u"A=Theirs,B=Bee | A:; B:"_s);
    QCOMPARE(merged.text(), u"A=Ours,B=Bee | A:; B:"_s);
    QCOMPARE(merged.result.summary.rename_conflicts, std::vector<QString>{u"Ours ← Theirs"_s});
    QCOMPARE(merged.result.summary.categories_changed, 1);
}

void TestLibraryMerge::interface_state_keeps_our_values_and_adds_theirs()
{
    // For ui_state, keys ours has keep ours' values, and keys only theirs has are appended after
    // them: tray, move_lock, then window_zoomed. Top-level members that only one side has, extra
    // and other, are both kept.
    const json::Value base = parse_text(R"({"categories": [], "items": {}, "ui_state": {"tray": "b"}})");
    const json::Value ours = parse_text(
        R"({"categories": [], "items": {}, "ui_state": {"tray": "mine", "move_lock": false}, "extra": 1})");
    const json::Value theirs = parse_text(
        R"({"categories": [], "items": {}, "ui_state": {"tray": "theirs", "move_lock": true, "window_zoomed": true}, "other": 2})");
    const MergeResult merged = merge_libraries(&base, ours, theirs);
    QCOMPARE(QByteArray::fromStdString(json::to_text(*merged.root.as_object().find("ui_state"))),
             QByteArray("{\n  \"tray\": \"mine\",\n  \"move_lock\": false,\n  \"window_zoomed\": true\n}"));
    QVERIFY(merged.root.as_object().contains("extra"));
    QVERIFY(merged.root.as_object().contains("other"));
}

// Records the merge cannot tell apart by id stay where ours has them; odd
// values never stop the merge; a title that is not a text still gets its mark.
void TestLibraryMerge::odd_records_are_kept_from_ours()
{
    const json::Value base = parse_text(R"({"categories": [{"id": "A", "name": "A", "children": []}],
        "items": {"A": [{"id": "a", "title": 5, "text": "x"}], "Z": "not a list"}})");
    const json::Value ours = parse_text(R"({"categories": [{"id": "A", "name": "A", "children": []}, 7, {"name": "no id"}],
        "items": {"A": [{"id": "a", "title": 5, "text": "mine"}, {"title": "no id"}, 3, {"id": "a", "title": "twice"}],
                  "Z": "not a list"}, "ui_state": []})");
    const json::Value theirs = parse_text(R"({"categories": {"odd": true},
        "items": {"A": [{"id": "a", "title": 5, "text": "theirs"}, {"title": "loose there"}], "Z": [1]},
        "ui_state": {"tray": "t"}})");
    const MergeResult merged = merge_libraries(&base, ours, theirs);
    const json::Object& root = merged.root.as_object();
    // Ours' categories include the number 7 and an entry with no id. Theirs' categories is not an
    // array. The result keeps ours' three entries in order.
    const json::Array& categories = root.find("categories")->as_array();
    QCOMPARE(categories.size(), std::size_t(3));
    QCOMPARE(CategoryView(categories[0]).id(), std::string("A"));
    QCOMPARE(categories[1], json::Value::integer(7));
    const json::Array& list = root.find("items")->as_object().find("A")->as_array();
    // The six entries are ours' a; theirs' conflicting a as a copy titled "5 (other copy)", built
    // from the number title; theirs' record without an id; then ours' record without an id, the
    // number 3, and the second record with id a, all where ours has them.
    QCOMPARE(list.size(), std::size_t(6));
    QCOMPARE(ItemView(list[0]).text(), u"mine"_s);
    QCOMPARE(ItemView(list[1]).title(), u"5 (other copy)"_s);
    QCOMPARE(ItemView(list[1]).text(), u"theirs"_s);
    QCOMPARE(ItemView(list[2]).title(), u"loose there"_s);
    QCOMPARE(ItemView(list[3]).title(), u"no id"_s);
    QCOMPARE(list[4], json::Value::integer(3));
    QCOMPARE(ItemView(list[5]).title(), u"twice"_s);
    // Z is a list only in theirs; ours' string stays.
    QCOMPARE(*root.find("items")->as_object().find("Z"), json::Value("not a list"));
    QCOMPARE(*root.find("ui_state"), *theirs.as_object().find("ui_state"));  // ours was no object
    // The only added item is theirs' record without an id, and the only copy is the one for a.
    QCOMPARE(merged.summary.items_added, 1);
    QCOMPARE(merged.summary.other_copies, 1);
}

void TestLibraryMerge::details_name_what_came_in()
{
    // A1 is named Cats under A, so its lines use the path "A/Cats". Theirs adds category N named
    // New, drops B with d, conflicts on a's text, changes b's note, adds n, and drops c.
    const Merged merged = merge_texts(u"A(A1=Cats),B | A1: a b c; B: d"_s, u"A(A1=Cats),B | A1: a{text=o} b c; B: d"_s,
                                      u"A(A1=Cats),N=New | A1: a{text=t} b{note=x} n; N: m"_s);
    // Category lines come first, then additions and changes in list order, then item removals.
    // "+", "~" and "-" mark added, changed and removed.
    const std::vector<QString> expected{
        u"+ New"_s,
        u"- B"_s,
        u"+ A/Cats: a (other copy)"_s,
        u"~ A/Cats: b"_s,
        u"+ A/Cats: n"_s,
        u"+ New: m"_s,
        u"- A/Cats: c"_s,
        u"- B: d"_s,
    };
    QCOMPARE(merged.result.summary.details, expected);
}

// Parts with a zero count are left out, and all zeros give an empty string. English switches to
// the singular for a count of 1, for example "1 item" and "another copy".
void TestLibraryMerge::summary_text_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("categories_removed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en many") << u"en"_s << 3 << 2 << 0 << u"3 items added, 2 kept as other copies"_s;
    QTest::newRow("en one") << u"en"_s << 1 << 1 << 1
                            << u"1 item added, 1 kept as another copy, 1 category removed"_s;
    QTest::newRow("en only one part") << u"en"_s << 0 << 0 << 4 << u"4 categories removed"_s;
    QTest::newRow("en nothing") << u"en"_s << 0 << 0 << 0 << QString();
    QTest::newRow("ja") << u"ja"_s << 1 << 2 << 0 << u"アイテム 1 件を追加、2 件を別のコピーとして保存"_s;
    QTest::newRow("zh") << u"zh"_s << 2 << 0 << 1 << u"添加了 2 个条目，删除了 1 个分类"_s;
    QTest::newRow("ko") << u"ko"_s << 1 << 0 << 0 << u"아이템 1개 추가"_s;
}

void TestLibraryMerge::summary_text()
{
    QFETCH(QString, language);
    QFETCH(int, added);
    QFETCH(int, copies);
    QFETCH(int, categories_removed);
    QFETCH(QString, expected);
    // The language stays set after this row; init puts English back before the next test.
    sorvane::i18n::set_language(language);
    MergeSummary summary;
    summary.items_added = added;
    summary.other_copies = copies;
    summary.categories_removed = categories_removed;
    QCOMPARE(sorvane::merge_summary_text(summary), expected);
}

void TestLibraryMerge::random_edits_on_two_machines_all_survive()
{
    bool ok = false;
    // ok stays false when SORVANE_MERGE_ROUNDS is unset or not a number, and then 300 rounds run.
    // A seed of 0 or an unset seed uses a fixed value, so a plain run repeats the same edits.
    const int rounds = qEnvironmentVariableIntValue("SORVANE_MERGE_ROUNDS", &ok);
    const quint32 seed = quint32(qEnvironmentVariableIntValue("SORVANE_MERGE_SEED"));
    const QString failure = merge_model::run_rounds(seed != 0 ? seed : 20260126u, ok ? rounds : 300);
    // run_rounds returns an empty string on success, otherwise a description of the failure, which
    // is shown here.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// A conflict copy has the library's own stem, a sync client's conflict mark and the .json ending.
// A .tmp ending, a timestamped backup, another file's stem, and "conflict" placed before the stem
// all disqualify a name.
void TestLibraryMerge::conflict_copy_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("is_copy");
    QTest::newRow("Syncthing") << u"prompts.sync-conflict-20260101-120000-ABCDEFG.json"_s << u"prompts.json"_s << true;
    QTest::newRow("Dropbox") << u"prompts (Jane's conflicted copy 2026-01-01).json"_s << u"prompts.json"_s << true;
    QTest::newRow("Nextcloud") << u"prompts (conflicted copy 2026-01-01 120000).json"_s << u"prompts.json"_s << true;
    QTest::newRow("other tool") << u"prompts-CONFLICT-laptop.json"_s << u"prompts.json"_s << true;
    QTest::newRow("another library name") << u"mine.sync-conflict-20260101-120000-ABCDEFG.json"_s << u"mine.json"_s
                                          << true;
    QTest::newRow("the library itself") << u"prompts.json"_s << u"prompts.json"_s << false;
    QTest::newRow("save in progress") << u"prompts.json.tmp"_s << u"prompts.json"_s << false;
    QTest::newRow("conflict copy being written") << u"prompts.sync-conflict-20260101-120000-ABCDEFG.json.tmp"_s
                                                 << u"prompts.json"_s << false;
    QTest::newRow("backup") << u"prompts_20260101_120000.json"_s << u"prompts.json"_s << false;
    QTest::newRow("another file's copy") << u"other.sync-conflict-20260101-120000-ABCDEFG.json"_s << u"prompts.json"_s
                                         << false;
    QTest::newRow("settings") << u"settings.sync-conflict-20260101-120000-ABCDEFG.json"_s << u"prompts.json"_s
                              << false;
    QTest::newRow("conflict in the stem only") << u"conflict-prompts.json"_s << u"prompts.json"_s << false;
}

void TestLibraryMerge::conflict_copy_names()
{
    QFETCH(QString, name);
    QFETCH(QString, library);
    QFETCH(bool, is_copy);
    QCOMPARE(sorvane::is_conflict_copy_name(name, library), is_copy);
}

void TestLibraryMerge::conflict_copy_dates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("expected");
    // The modification time that conflict_copy_dates sets on every file. Names without a usable
    // date must fall back to it.
    const QDateTime mtime(QDate(2020, 5, 6), QTime(7, 8, 9));
    QTest::newRow("Syncthing") << u"prompts.sync-conflict-20260102-131415-ABCDEFG.json"_s
                               << QDateTime(QDate(2026, 1, 2), QTime(13, 14, 15));
    // This name form has only a date, so the expected time is midnight.
    QTest::newRow("Dropbox") << u"prompts (Jane's conflicted copy 2026-03-04).json"_s
                             << QDateTime(QDate(2026, 3, 4), QTime(0, 0));
    QTest::newRow("Nextcloud") << u"prompts (conflicted copy 2026-03-04 050607).json"_s
                               << QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    QTest::newRow("no date: modification time") << u"prompts-conflict.json"_s << mtime;
    // The date part is not a real calendar date, so the modification time is used instead of it.
    QTest::newRow("impossible date: modification time") << u"prompts.sync-conflict-20261340-999999-ABCDEFG.json"_s
                                                        << mtime;
}

void TestLibraryMerge::conflict_copy_dates()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The file must exist for the fallback to the modification time to be read.
    QVERIFY(write_bytes(path, "{}"));
    QVERIFY(set_mtime(path, QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9))));
    QCOMPARE(sorvane::conflict_copy_date(path), expected);
}

void TestLibraryMerge::conflict_copies_are_found_beside_the_file_and_its_link_target()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"app"_s));
    QVERIFY(QDir(dir.path()).mkpath(u"cloud"_s));
    // The library in app is a link to the real file in cloud, so copies are searched for beside
    // both the link and its target.
    const QString target = dir.filePath(u"cloud/prompts.json"_s);
    QVERIFY(write_bytes(target, "{}"));
    const QString library = dir.filePath(u"app/prompts.json"_s);
    QVERIFY(QFile::link(target, library));
    const QStringList files{
        u"cloud/prompts (conflicted copy 2026-03-04 050607).json"_s,
        u"cloud/prompts.sync-conflict-20260102-131415-ABCDEFG.json"_s,
        u"cloud/prompts.json.tmp"_s,
        u"cloud/other (conflicted copy 2026-03-04 050607).json"_s,
        u"app/prompts (Jane's conflicted copy 2026-02-01).json"_s,
        u"app/prompts_20260101_120000.json"_s,
    };
    for (const QString& file : files) {
        QVERIFY(write_bytes(dir.filePath(file), "{}"));
    }
    // A directory whose name has the conflict form must not be reported.
    QVERIFY(QDir(dir.path()).mkpath(u"app/prompts-conflict-folder.json"_s));  // a folder is no copy
    // Only the three real copies of prompts.json are expected, ordered by the date in their names:
    // the 2026-01-02 copy, then 2026-02-01, then 2026-03-04, whichever directory each is in.
    const std::vector<QString> expected{
        dir.filePath(files[1]),
        dir.filePath(files[4]),
        dir.filePath(files[0]),
    };
    QCOMPARE(sorvane::find_conflict_copies(library), expected);
}

// The newest backup written no later than either version and sharing ids
// with both; newer, unrelated and unreadable backups are passed over.
void TestLibraryMerge::merge_base_is_the_newest_common_ancestor()
{
    QTemporaryDir dir;
    // Writes a backup named prompts_ followed by the stamp and .json in the temporary directory.
    const auto backup = [&](const QString& stamp, const QByteArray& bytes) {
        return write_bytes(dir.filePath(u"prompts_"_s + stamp + u".json"_s), bytes);
    };
    const QByteArray shared = R"({"categories": [{"id": "c1", "name": "A", "children": []}], "items": {"c1": [{"id": "i1"}]}})";
    // The 10:00 backup has only i1, which theirs lacks. The 11:00 backup has i1 and i2. The 12:00
    // one shares no id, the 13:00 one does not parse, and the 14:00 one is later than theirs at
    // 13:30. So 11:00 is expected, shown by its two records under c1.
    QVERIFY(backup(u"20260101_100000"_s, shared));
    QVERIFY(backup(u"20260101_110000"_s, R"({"categories": [], "items": {"c1": [{"id": "i1"}, {"id": "i2"}]}})"));
    QVERIFY(backup(u"20260101_120000"_s, R"({"categories": [], "items": {"x": [{"id": "unrelated"}]}})"));
    QVERIFY(backup(u"20260101_130000"_s, "{ not json"));
    QVERIFY(backup(u"20260101_140000"_s, shared));  // newer than theirs
    QVERIFY(write_bytes(dir.filePath(u"emergency_20260101_130000.json"_s), shared));

    const json::Value ours = parse_text(R"({"items": {"c1": [{"id": "i1"}, {"id": "i2"}]}})");
    const json::Value theirs = parse_text(R"({"items": {"c9": [{"id": "i2"}]}})");
    const QDateTime ours_time(QDate(2026, 1, 1), QTime(15, 0));
    const QDateTime theirs_time(QDate(2026, 1, 1), QTime(13, 30));
    const std::optional<json::Value> base =
        sorvane::choose_merge_base(dir.path(), ours, ours_time, theirs, theirs_time);
    QVERIFY(base.has_value());
    QCOMPARE(base->as_object().find("items")->as_object().find("c1")->as_array().size(), std::size_t(2));

    const json::Value stranger = parse_text(R"({"items": {"z": [{"id": "z1"}]}})");
    QVERIFY(!sorvane::choose_merge_base(dir.path(), ours, ours_time, stranger, theirs_time).has_value());
    // Theirs at 9:00 is earlier than every backup, so no backup can be a common ancestor.
    const QDateTime too_early(QDate(2026, 1, 1), QTime(9, 0));
    QVERIFY(!sorvane::choose_merge_base(dir.path(), ours, ours_time, theirs, too_early).has_value());
    // A directory that does not exist gives no base; the empty optional converts to false.
    QVERIFY(!sorvane::choose_merge_base(dir.filePath(u"missing"_s), ours, ours_time, theirs, theirs_time));
}

QTEST_GUILESS_MAIN(TestLibraryMerge)

#include "test_library_merge.moc"
