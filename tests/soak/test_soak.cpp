// A long run of random editing operations on a 10,000-item library. After
// every operation the store's lookups are checked against an independent walk
// of the tree, the operation's own result and undo step are checked, and the
// move lock is checked to refuse rearranging. Undo must bring back the exact
// earlier library; the file on disk must read back as the library in memory.
//
// SORVANE_SOAK_SEED and SORVANE_SOAK_OPS override the seed and the number of
// operations; a failure prints the seed and the operations that led to it.
// SORVANE_SOAK_SECONDS bounds the run's time (15 minutes unless set): on a
// machine busy with other work the run stops early, checks the file and says
// how many operations it ran, instead of being killed by the test timeout.
#include "library/data_store.h"
#include "library/json_io.h"
#include "library_generator.h"
#include "shell/i18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
namespace json = sorvane::json;

namespace {

#ifdef SORVANE_SOAK_SANITIZED
// Sanitizers slow every save and every snapshot down many times over.
constexpr int kDefaultOps = 1000;
#else
// Default number of top-level operations, used when SORVANE_SOAK_OPS is unset.
constexpr int kDefaultOps = 20000;
#endif
// Default seed for both the random operations and the generated library, so a run repeats exactly.
// SORVANE_SOAK_SEED replaces it.
constexpr unsigned kDefaultSeed = 20261216;
// Size of the generated library. The run checks that the store loads exactly this many items.
constexpr int kLibraryItems = 10000;
// The file is read back every this many operations, and also after the last operation and when
// time runs out.
constexpr int kFileCheckEvery = 100;
// Default time bound in seconds, 15 minutes, replaced by SORVANE_SOAK_SECONDS.
constexpr int kDefaultSeconds = 15 * 60;

// Undo labels in the two languages the run switches between.
enum class Label {
    // One enumerator per undo label the store can produce. DeleteItems, DeleteCategories,
    // MoveCategories and DropItems are only used here as batch labels.
    AddCategory, RenameCategory, DeleteCategory, ReorderCategories, MoveCategory, PickOrder, Promote,
    AddItem, EditItem, DuplicateItem, DeleteItem, ReorderItems, MoveItem,
    DeleteItems, DeleteCategories, MoveCategories, DropItems,
};

// Pairs a label with its Japanese and English templates. Each template holds at most one
// placeholder.
struct LabelTexts {
    Label label;
    const char16_t* ja;
    const char16_t* en;
};

constexpr LabelTexts kLabels[] = {
    {Label::AddCategory, u"カテゴリ「{name}」の追加", u"adding category “{name}”"},
    {Label::RenameCategory, u"カテゴリ「{name}」の名前変更", u"renaming category “{name}”"},
    {Label::DeleteCategory, u"カテゴリ「{name}」の削除", u"deleting category “{name}”"},
    {Label::ReorderCategories, u"カテゴリの並べ替え", u"reordering categories"},
    {Label::MoveCategory, u"カテゴリの移動", u"moving a category"},
    {Label::PickOrder, u"{n} 件を選んだ順に並べ替え", u"Reorder {n} items to pick order"},
    {Label::Promote, u"カテゴリの階層移動", u"changing a category's level"},
    {Label::AddItem, u"「{title}」の登録", u"adding “{title}”"},
    {Label::EditItem, u"「{title}」の編集", u"editing “{title}”"},
    {Label::DuplicateItem, u"「{title}」の複製", u"duplicating “{title}”"},
    {Label::DeleteItem, u"「{title}」の削除", u"deleting “{title}”"},
    {Label::ReorderItems, u"アイテムの並べ替え", u"reordering items"},
    {Label::MoveItem, u"「{title}」の移動", u"moving “{title}”"},
    {Label::DeleteItems, u"{n} 件の削除", u"deleting {n} items"},
    {Label::DeleteCategories, u"{n} カテゴリの削除", u"deleting {n} categories"},
    {Label::MoveCategories, u"{n} カテゴリの移動", u"moving {n} categories"},
    {Label::DropItems, u"{n} 件の並べ替え", u"reordering {n} items"},
};

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// The label text in the current language with its one placeholder filled.
QString expected_label(Label label, const QString& value = {})
{
    // Any language other than "en" selects the Japanese text.
    const bool english = sorvane::i18n::current_language() == u"en"_s;
    for (const LabelTexts& row : kLabels) {
        if (row.label == label) {
            QString text = QString::fromUtf16(english ? row.en : row.ja);
            // Only the first placeholder found is replaced, and the result is returned at once, so
            // braces inside the inserted value are never filled in turn. For example, DeleteItems
            // with "3" in English gives "deleting 3 items".
            for (const QString& placeholder : {u"{name}"_s, u"{title}"_s, u"{n}"_s}) {
                const qsizetype at = text.indexOf(placeholder);
                if (at >= 0) {
                    return text.replace(at, placeholder.size(), value);
                }
            }
            // For labels without a placeholder, the value is ignored.
            return text;
        }
    }
    // Every Label enumerator has a row in kLabels, so this is reached only for a value outside the
    // enum.
    return {};
}

QString copy_suffix()
{
    // The suffix the store is expected to append to a duplicate's title in the current language.
    return sorvane::i18n::current_language() == u"en"_s ? u" copy"_s : u" のコピー"_s;
}

QString lock_message()
{
    // The text that a MoveLockError is expected to carry in the current language.
    return sorvane::i18n::current_language() == u"en"_s ? u"Move lock is on"_s : u"移動ロック中です"_s;
}

// A text member of a record, the empty text when it is missing.
std::string member_text(const json::Object& record, std::string_view key)
{
    const json::Value* value = record.find(key);
    return value != nullptr ? value->as_string() : std::string();
}

std::string record_id(const json::Value& record)
{
    return member_text(record.as_object(), "id");
}

// Position of the first record with this id in a list, or -1.
std::ptrdiff_t position_in(const json::Array& list, const std::string& id)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].is_object() && record_id(list[i]) == id) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

std::size_t library_hash(const DataStore& store)
{
    // Both halves are serialised with a separator character between them and hashed. Undo checks
    // compare this value instead of keeping whole copies of the 10,000-item library.
    return std::hash<std::string>{}(json::to_text(json::Value(store.categories())) + '\x1e' +
                                    json::to_text(json::Value(store.items())));
}

std::vector<std::string> ids_of(const json::Array& list)
{
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const json::Value& node : list) {
        ids.push_back(record_id(node));
    }
    return ids;
}

// The category tree as this test sees it, walked without the store's index.
struct TreeView {
    // One category as found by walk. The node pointer points into the store's tree, so in a copied
    // TreeView it may only be read before the store changes.
    struct Entry {
        const json::Object* node = nullptr;
        // No parent for top-level categories.
        std::optional<std::string> parent;
        // Top-level categories have depth 1.
        int depth = 0;
        // Names from the top down, joined by '/' as they are. For example, "A" at depth 1 and
        // "A/B" below it.
        std::string path;
        std::size_t position = 0;  // in its sibling list
    };
    std::unordered_map<std::string, Entry> by_id;
    std::vector<std::string> order;  // pre-order
    // Holds the first structural problem found. Once it is set, walk stops at every level.
    QString problem;

    bool has(const std::string& id) const { return by_id.count(id) != 0; }

    // Ids of the category and everything below it.
    std::set<std::string> subtree(const std::string& id) const
    {
        std::set<std::string> ids;
        for (const auto& [other, entry] : by_id) {
            for (std::optional<std::string> up = other; up; up = by_id.at(*up).parent) {
                if (*up == id) {
                    ids.insert(other);
                    break;
                }
            }
        }
        return ids;
    }
};

void walk(const json::Array& list, const std::optional<std::string>& parent, int depth, const std::string& path,
          TreeView& view)
{
    // The loop condition also stops sibling iteration after a problem found deeper in the
    // recursion.
    for (std::size_t i = 0; i < list.size() && view.problem.isEmpty(); ++i) {
        const json::Value& node = list[i];
        const json::Value* id = node.as_object().find("id");
        const json::Value* children = node.as_object().find("children");
        // Every node must be an object with a non-empty text id.
        if (!node.is_object() || id == nullptr || !id->is_string() || id->as_string().empty()) {
            view.problem = u"a node without a text id"_s;
            return;
        }
        if (children == nullptr || !children->is_array()) {
            view.problem = u"a node without a children list: "_s + qtext(id->as_string());
            return;
        }
        const std::string name = member_text(node.as_object(), "name");
        // A top-level path is just the name, with no leading '/'.
        const std::string own_path = depth == 1 ? name : path + '/' + name;
        // emplace fails when the id is already in the map, which catches duplicate ids anywhere in
        // the tree, not only among siblings.
        if (!view.by_id.emplace(id->as_string(), TreeView::Entry{&node.as_object(), parent, depth, own_path, i})
                 .second) {
            view.problem = u"category id twice in the tree: "_s + qtext(id->as_string());
            return;
        }
        view.order.push_back(id->as_string());
        // Pre-order: the parent's id is pushed before its children are walked.
        walk(children->as_array(), id->as_string(), depth + 1, own_path, view);
    }
}

TreeView view_of(const DataStore& store)
{
    TreeView view;
    walk(store.categories(), std::nullopt, 1, {}, view);
    return view;
}

// Texts of all kinds the user could type or paste.
const std::vector<std::string>& odd_texts()
{
    // Built once on first use. The long text is repeated until it reaches at least 20,000 bytes.
    static const std::vector<std::string> texts = [] {
        std::string long_text;
        while (long_text.size() < 20000) {
            long_text += "長い説明 long description 😀 ";
        }
        // Covers the empty text, a very long one, multi-byte characters, mixed line endings,
        // control characters, JSON escape characters, placeholder braces, slashes as used in
        // paths, whitespace only, CJK punctuation and invisible characters.
        return std::vector<std::string>{
            "",
            long_text,
            "\xF0\x9F\x98\x80\xF0\xA0\xAE\xB7 emoji and 𠮷",
            "line one\nline two\r\nline three\r",
            std::string("controls \x01\x02\x07\x08\x0b\x0c\x1b\x1f\x7f tab\t end"),
            "quote \" backslash \\ slash / apostrophe '",
            "{title} {name} {n} {{ }} {",
            "a/b/c",
            "   ",
            "「」『』、。",
            "\xE2\x80\xAE right-to-left \xE2\x80\x8B zero width",
        };
    }();
    return texts;
}

const std::vector<std::string>& plain_words()
{
    static const std::vector<std::string> words{"portrait", "landscape", "night city", "watercolor", "桜",
                                                "夕焼け", "猫", "best quality", "8k", "film grain"};
    return words;
}

// One snapshot of what an operation may compare against afterwards.
struct Before {
    json::Value categories;  // shares with the library; equal unless the library was replaced
    json::Value items;
    std::size_t depth = 0;
    // Once the history is at UNDO_LIMIT, its size no longer grows. Comparing the address of the
    // newest snapshot is what shows that a new step was pushed.
    const sorvane::UndoSnapshot* newest = nullptr;
    // The next undo label before the operation. An operation that records no step must leave it
    // unchanged.
    std::optional<QString> peek;
    // Hashing serialises the whole library, so it is done only on sampled operations or while the
    // move lock is on.
    std::optional<std::size_t> hash;  // serialised library, on sampled operations
    std::size_t item_count = 0;
};

// What the operation is expected to do.
struct Expect {
    bool rearranges = false;  // refused under the move lock
    bool acts = false;        // changes the library (and saves)
    bool merges = false;      // an item edit folded into the step before
    bool saves = false;       // writes the file without changing the library
    QString label;
    // The merge key the operation's step should carry. finish copies it into last_key_ when a step
    // is recorded.
    std::optional<sorvane::CoalesceKey> key;
};

}  // namespace

// Runs random operations against a DataStore. After each one, it checks the store against its own
// mirror of interface state, the undo history and the tree.
class TestSoak final : public QObject {
    Q_OBJECT

private slots:
    void random_operations_keep_the_library_sound();

private:
    // --- random choices -----------------------------------------------------
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::string some_text();
    std::string some_category();
    std::string bogus_id();
    std::optional<std::pair<std::string, std::string>> some_item();
    json::Value some_field_value(const std::string& name);

    // --- running ------------------------------------------------------------
    void one_operation(bool in_batch, int nesting);
    void run_batch(int nesting);
    void run_undo();
    Before before(bool sampled) const;
    void finish(const Expect& expect, const Before& was, bool refused, bool in_batch);
    void check_invariants();
    void check_file();
    void check_image_refs();
    bool expect(bool ok, const QString& what);
    void note(const QString& text);
    void age_file();
    bool was_saved() const;

    // The store under test, loaded from path_.
    std::unique_ptr<DataStore> store_;
    QString path_;
    std::mt19937 rng_;
    // Rebuilt from the store by check_invariants after every operation. The random choices of
    // category ids read from it.
    TreeView view_;
    // Only the first failed expectation is kept. The main loop fails the test with it and prints
    // the recent log.
    QString failure_;
    // The latest 40 notes, each cut to 200 characters, printed on failure.
    std::deque<QString> log_;
    // Set for every tenth top-level operation so that its library is hashed.
    bool sampled_ = false;

    // What the interface state must hold.
    bool locked_ = false;
    std::string tray_;
    std::string neg_tray_;
    // Order does not matter. Both sides are sorted before comparing.
    std::vector<std::string> open_;
    std::optional<std::string> selected_;

    // The undo history as this test knows it: the merge key of the newest
    // step and, per step, the hash of the library it must restore (when the
    // operation that recorded it was sampled).
    std::optional<sorvane::CoalesceKey> last_key_;
    // One entry per recorded step, dropped from the front at UNDO_LIMIT just as the store drops
    // its oldest step. An entry is nullopt when that operation's library was not hashed.
    std::deque<std::optional<std::size_t>> steps_;
    // Edits reuse this item half the time, so consecutive edits of the same item and fields can
    // merge.
    std::optional<sorvane::ItemRef> last_edited_;
    std::vector<std::string> last_fields_;

    // How often each operation kind ran, printed at the end.
    std::map<QString, int> counts_;
    // How many undos were checked against a hashed earlier library.
    int undone_checked_ = 0;
};

// ---------------------------------------------------------------------------
// Random choices

std::string TestSoak::some_text()
{
    // 15% of texts come from the odd inputs. The rest are 1 to 4 plain words joined by ", ".
    if (chance(0.15)) {
        return odd_texts()[pick(odd_texts().size())];
    }
    std::string text;
    const std::size_t words = 1 + pick(4);
    for (std::size_t i = 0; i < words; ++i) {
        text += (i > 0 ? ", " : "") + plain_words()[pick(plain_words().size())];
    }
    return text;
}

std::string TestSoak::bogus_id()
{
    // Four kinds of unknown id: empty, a fixed string, a real id with "x" appended, or one of the
    // odd texts.
    switch (pick(4)) {
    case 0:
        return {};
    case 1:
        return "zzzzzzzz";
    case 2:
        return view_.order.empty() ? std::string("x") : view_.order[pick(view_.order.size())] + "x";
    default:
        return odd_texts()[pick(odd_texts().size())];
    }
}

std::string TestSoak::some_category()
{
    // 4% of the time, and always when the tree is empty, an unknown id is used instead of a real
    // one.
    if (view_.order.empty() || chance(0.04)) {
        return bogus_id();
    }
    return view_.order[pick(view_.order.size())];
}

std::optional<std::pair<std::string, std::string>> TestSoak::some_item()
{
    const json::Object& items = store_->items();
    if (items.empty()) {
        return std::nullopt;
    }
    // 3% of the time the category is real but the item id is not.
    if (chance(0.03)) {
        return std::make_pair(items.key_at(pick(items.size())), bogus_id());
    }
    // Up to 20 tries to find a non-empty list. When none is found, nullopt makes the caller skip
    // the operation.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::size_t at = pick(items.size());
        const json::Array& list = items.value_at(at).as_array();
        if (!list.empty()) {
            return std::make_pair(items.key_at(at), record_id(list[pick(list.size())]));
        }
    }
    return std::nullopt;
}

json::Value TestSoak::some_field_value(const std::string& name)
{
    // Includes the shared path that check_image_refs sometimes counts, plus an absolute path.
    if (name == "image") {
        static const std::vector<std::string> images{"", "images/shared.png", "images/other.webp",
                                                     "/absolute/picture.jpg"};
        return json::Value(images[pick(images.size())]);
    }
    if (name == "rating") {
        // Half the time an integer from 0 to 5, otherwise a default-constructed value.
        return chance(0.5) ? json::Value::integer(static_cast<std::int64_t>(pick(6))) : json::Value();
    }
    return json::Value(some_text());
}

// ---------------------------------------------------------------------------
// Bookkeeping

bool TestSoak::expect(bool ok, const QString& what)
{
    // Records only the first failure and returns ok, so callers can skip checks that depend on it.
    if (!ok && failure_.isEmpty()) {
        failure_ = what;
    }
    return ok;
}

void TestSoak::note(const QString& text)
{
    log_.push_back(text.left(200));
    if (log_.size() > 40) {
        log_.pop_front();
    }
}

// Stamps the library file with a fixed old time. was_saved then tells whether anything wrote the
// file since. The file must already exist.
void TestSoak::age_file()
{
    QFile file(path_);
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    expect(file.open(QIODevice::ReadWrite) && file.setFileTime(old, QFileDevice::FileModificationTime),
           u"cannot age the library file"_s);
}

bool TestSoak::was_saved() const
{
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    // Any modification time other than the stamped one counts as a save.
    return QFileInfo(path_).fileTime(QFileDevice::FileModificationTime) != old;
}

Before TestSoak::before(bool sampled) const
{
    Before was;
    // Snapshots the library, undo depth, newest-step address, next label and item count before the
    // operation runs.
    was.categories = json::Value(store_->categories());
    was.items = json::Value(store_->items());
    was.depth = store_->undo_snapshots().size();
    was.newest = was.depth > 0 ? &store_->undo_snapshots().back() : nullptr;
    was.peek = store_->peek_undo_label();
    was.item_count = store_->item_count();
    if (sampled) {
        was.hash = library_hash(*store_);
    }
    return was;
}

// Checks the common frame of every operation: the refusal by the move lock,
// the undo step with its label, the save, and no change when nothing was done.
void TestSoak::finish(const Expect& expect_, const Before& was, bool refused, bool in_batch)
{
    // A refusal is expected exactly when the operation rearranges and the lock is on. Refusing in
    // any other case, or failing to refuse in this one, is an error.
    const bool should_refuse = expect_.rearranges && locked_;
    expect(refused == should_refuse, refused ? u"refused although the lock is off or it does not rearrange"_s
                                             : u"not refused under the move lock"_s);
    const bool acts = expect_.acts && !refused;
    // A new step is expected only when the operation acts, is not folded into the previous edit,
    // and is not inside a batch, whose single step covers it.
    const bool step = acts && !expect_.merges && !in_batch;
    const auto& history = store_->undo_snapshots();
    const sorvane::UndoSnapshot* newest = history.empty() ? nullptr : &history.back();
    if (step) {
        // Near the cap the expected size is UNDO_LIMIT rather than depth + 1, so only the changed
        // newest address proves the step.
        expect(history.size() == std::min<std::size_t>(was.depth + 1, sorvane::UNDO_LIMIT) && newest != was.newest,
               u"no undo step recorded"_s);
        expect(store_->peek_undo_label() == std::optional<QString>(expect_.label),
               u"undo label "_s + store_->peek_undo_label().value_or(u"<none>"_s) + u" instead of "_s + expect_.label);
        // The hash taken before the operation is what undoing this step must bring back.
        last_key_ = expect_.key;
        steps_.push_back(was.hash);
        if (steps_.size() > static_cast<std::size_t>(sorvane::UNDO_LIMIT)) {
            steps_.pop_front();
        }
    } else {
        // Covers merges too. A merged edit must keep the same newest snapshot and label.
        expect(history.size() == was.depth && newest == was.newest && store_->peek_undo_label() == was.peek,
               u"the undo history changed without a step"_s);
    }
    // The file must be written exactly when the library changed, or when an operation that only
    // saves was not refused.
    expect(was_saved() == (acts || (expect_.saves && !refused)), acts || expect_.saves ? u"the file was not saved"_s
                                                                                       : u"the file was saved"_s);
    if (!acts) {
        // Comparing the hash as well catches changes in the serialised text that value equality
        // might not.
        expect(json::Value(store_->categories()) == was.categories && json::Value(store_->items()) == was.items,
               u"the library changed although nothing was to be done"_s);
        if (was.hash) {
            expect(library_hash(*store_) == *was.hash, u"the serialised library changed"_s);
        }
    }
}

// ---------------------------------------------------------------------------
// Operations

void TestSoak::one_operation(bool in_batch, int nesting)
{
    // Weights of the operation kinds; the move lock is lifted sooner than set.
    enum Kind {
        AddTop, AddChild, RenameCat, DeleteCat, ReorderCat, Before_, After_, Into, Pick, Promote,
        AddItem, EditItem, RenameItem, Duplicate, DeleteItem, ReorderItem, MoveItem,
        Undo, Batch, Lock, ToggleOpen, Select, Tray, Language, KindCount
    };
    static const std::map<Kind, QString> names{
        {AddTop, u"add_parent_category"_s}, {AddChild, u"add_child_category"_s}, {RenameCat, u"rename_category"_s},
        {DeleteCat, u"delete_category"_s}, {ReorderCat, u"reorder_category"_s}, {Before_, u"move_category_before"_s},
        {After_, u"move_category_after"_s}, {Into, u"move_category_into"_s}, {Pick, u"reorder_categories_by_pick"_s},
        {Promote, u"promote_category"_s}, {AddItem, u"add_item"_s}, {EditItem, u"edit_item"_s},
        {RenameItem, u"rename_item"_s}, {Duplicate, u"duplicate_item"_s}, {DeleteItem, u"delete_item"_s},
        {ReorderItem, u"reorder_item"_s}, {MoveItem, u"move_item_to_category"_s}, {Undo, u"undo"_s},
        {Batch, u"batch"_s}, {Lock, u"set_move_lock"_s}, {ToggleOpen, u"toggle_open"_s},
        {Select, u"set_selected_category"_s}, {Tray, u"set_tray"_s}, {Language, u"language"_s}};
    // Entries follow the Kind order. Undo is disabled inside a batch, and batches are disabled at
    // nesting 2, so batches nest at most two deep. The lock weight rises to 5 while locked, so the
    // lock is lifted sooner than set.
    const std::vector<double> weights{
        3, 4, 4, 1.2, 6, 4, 4, 4, 3, 3,         // categories
        7, 9, 3, 3, 4, 6, 5,                    // items
        in_batch ? 0.0 : 7.0,                   // undo (never inside a batch)
        nesting < 2 ? 3.0 : 0.0,                // batch
        locked_ ? 5.0 : 1.0, 1.5, 1.5, 1, 0.3,  // lock, open, select, tray, language
    };
    const auto kind = static_cast<Kind>(std::discrete_distribution<int>(weights.begin(), weights.end())(rng_));
    // The weights vector must have one entry per Kind.
    static_assert(KindCount == 24);
    ++counts_[names.at(kind)];

    if (kind == Undo) {
        // Sometimes several undos in a row, to reach older steps.
        const std::size_t run = chance(0.3) ? 2 + pick(8) : 1;
        for (std::size_t i = 0; i < run && failure_.isEmpty(); ++i) {
            run_undo();
        }
        return;
    }
    if (kind == Batch) {
        run_batch(nesting);
        return;
    }
    if (kind == Language) {
        // Switching language changes no library data, so finish and check_invariants are not run
        // for it.
        const QString language = sorvane::i18n::current_language() == u"ja"_s ? u"en"_s : u"ja"_s;
        sorvane::i18n::set_language(language);
        note(u"language "_s + language);
        return;
    }

    // Every operation under the lock is hashed, so a refused operation is proven to leave the
    // serialised library untouched.
    const bool sampled = sampled_ || locked_;
    const Before was = before(sampled);
    // A copy of the tree before the operation. Its node pointers are read only before the store is
    // called, for example to get the old names for labels.
    const TreeView old = view_;
    // The file is aged before the operation so that finish can tell whether it saved.
    age_file();
    Expect e;
    bool refused = false;
    // Runs only after check_invariants has rebuilt view_ from the changed store, and only when
    // nothing was refused or failed earlier.
    std::function<void()> check_result;
    QString text = names.at(kind);

    // Reads the current view_: before the operation that is the old tree, afterwards the rebuilt
    // one. An unknown parent gives an empty list.
    const auto sibling_ids = [this](const std::optional<std::string>& parent) {
        if (!parent) {
            return ids_of(store_->categories());
        }
        const json::Object* node = view_.has(*parent) ? view_.by_id.at(*parent).node : nullptr;
        return node != nullptr ? ids_of(node->find("children")->as_array()) : std::vector<std::string>();
    };

    try {
        switch (kind) {
        case AddTop:
        case AddChild: {
            const std::string name = some_text();
            const std::string parent = kind == AddChild ? some_category() : std::string();
            text += u" "_s + qtext(parent) + u" "_s + qtext(name);
            // Adding a child acts only under a known parent. A top-level add always acts.
            e.acts = kind == AddTop || old.has(parent);
            e.label = expected_label(Label::AddCategory, qtext(name));
            std::optional<std::string> id;
            if (kind == AddTop) {
                id = store_->add_parent_category(name);
            } else {
                id = store_->add_child_category(parent, name);
            }
            check_result = [=, this] {
                if (!e.acts) {
                    expect(!id, u"a child was added under an unknown parent"_s);
                    return;
                }
                // The new id must be 8 lowercase hex digits and must not have existed before.
                expect(id && QRegularExpression(u"^[0-9a-f]{8}$"_s).match(qtext(*id)).hasMatch() && !old.has(*id),
                       u"the new category id is not 8 fresh hex digits"_s);
                if (!id || !view_.has(*id)) {
                    expect(false, u"the new category is not in the tree"_s);
                    return;
                }
                const auto& entry = view_.by_id.at(*id);
                const std::optional<std::string> want_parent =
                    kind == AddTop ? std::nullopt : std::optional<std::string>(parent);
                const std::vector<std::string> siblings = sibling_ids(want_parent);
                // The new category goes last among its siblings.
                expect(entry.parent == want_parent && !siblings.empty() && siblings.back() == *id,
                       u"the new category is not last under its parent"_s);
                expect(member_text(*entry.node, "name") == name && entry.node->find("children")->as_array().empty(),
                       u"the new category has the wrong name or children"_s);
                const json::Value* list = store_->items().find(*id);
                expect(list != nullptr && list->is_array() && list->as_array().empty(),
                       u"the new category has no empty item list"_s);
                expect(view_.by_id.size() == old.by_id.size() + 1, u"adding changed other categories"_s);
            };
            break;
        }
        case RenameCat: {
            const std::string id = some_category();
            const std::string name = some_text();
            text += u" "_s + qtext(id) + u" "_s + qtext(name);
            e.acts = old.has(id);
            // The label carries the old name. For example, renaming "猫" to "8k" in Japanese gives
            // "カテゴリ「猫」の名前変更". A known id acts even when the new name equals the old one.
            e.label = e.acts ? expected_label(Label::RenameCategory, qtext(member_text(*old.by_id.at(id).node, "name")))
                             : QString();
            store_->rename_category(id, name);
            check_result = [=, this] {
                if (e.acts) {
                    expect(view_.has(id) && member_text(*view_.by_id.at(id).node, "name") == name,
                           u"the category was not renamed"_s);
                }
            };
            break;
        }
        case DeleteCat: {
            const std::string id = some_category();
            text += u" "_s + qtext(id);
            e.acts = old.has(id);
            // The deleted id and all its descendants. Their item lists are counted from the
            // snapshot taken before.
            const std::set<std::string> doomed = e.acts ? old.subtree(id) : std::set<std::string>();
            e.label = e.acts ? expected_label(Label::DeleteCategory, qtext(member_text(*old.by_id.at(id).node, "name")))
                             : QString();
            std::size_t doomed_items = 0;
            for (const std::string& gone : doomed) {
                const json::Value* list = was.items.as_object().find(gone);
                doomed_items += list != nullptr ? list->as_array().size() : 0;
            }
            store_->delete_category(id);
            if (e.acts) {
                // The store is expected to drop deleted categories from the open list and the
                // selection, so the mirror does the same.
                std::erase_if(open_, [&](const std::string& open) { return doomed.count(open) != 0; });
                if (selected_ && doomed.count(*selected_) != 0) {
                    selected_.reset();
                }
            }
            check_result = [=, this] {
                for (const std::string& gone : doomed) {
                    expect(!view_.has(gone) && !store_->items().contains(gone),
                           u"a deleted category or its item list is still there"_s);
                }
                // Exactly the subtree's categories and their items disappear, nothing more.
                expect(view_.by_id.size() == old.by_id.size() - doomed.size() &&
                           store_->item_count() == was.item_count - doomed_items,
                       u"deleting removed more or less than the subtree"_s);
            };
            break;
        }
        case ReorderCat: {
            const std::string id = some_category();
            const int direction = chance(0.5) ? -1 : +1;
            text += u" "_s + qtext(id) + u" "_s + QString::number(direction);
            e.rearranges = true;
            std::vector<std::string> expected;
            if (old.has(id)) {
                expected = sibling_ids(old.by_id.at(id).parent);
                const auto from = static_cast<std::ptrdiff_t>(old.by_id.at(id).position);
                const std::ptrdiff_t to = from + direction;
                // Moving the first sibling up or the last one down does nothing. For example,
                // position 0 with direction -1 gives to = -1. The label is still set but only
                // checked when a step is recorded.
                if (to >= 0 && to < static_cast<std::ptrdiff_t>(expected.size())) {
                    std::swap(expected[static_cast<std::size_t>(from)], expected[static_cast<std::size_t>(to)]);
                    e.acts = true;
                }
            }
            e.label = expected_label(Label::ReorderCategories);
            store_->reorder_category(id, direction);
            check_result = [=, this] {
                if (e.acts) {
                    expect(sibling_ids(old.by_id.at(id).parent) == expected, u"the siblings were not swapped"_s);
                }
            };
            break;
        }
        case Before_:
        case After_:
        case Into: {
            std::string dragged = some_category();
            // 5% of the time the target is the dragged category itself, and 20% of the time the
            // target is inside its own subtree. Both are expected to be ignored.
            std::string target = chance(0.05) ? dragged : some_category();
            if (chance(0.2) && old.has(dragged)) {
                // Aim at the dragged category's own subtree or its neighbourhood now and then.
                const std::set<std::string> below = old.subtree(dragged);
                target = *std::next(below.begin(), static_cast<std::ptrdiff_t>(pick(below.size())));
            }
            text += u" "_s + qtext(dragged) + u" "_s + qtext(target);
            e.rearranges = true;
            const std::set<std::string> subtree = old.has(dragged) ? old.subtree(dragged) : std::set<std::string>();
            // The move acts unless either id is unknown or the target lies in the dragged subtree,
            // including the dragged category itself.
            e.acts = old.has(dragged) && old.has(target) && subtree.count(target) == 0;
            e.label = expected_label(Label::MoveCategory);
            if (kind == Before_) {
                store_->move_category_before(dragged, target);
            } else if (kind == After_) {
                store_->move_category_after(dragged, target);
            } else {
                store_->move_category_into(dragged, target);
            }
            check_result = [=, this] {
                if (!e.acts) {
                    return;
                }
                // The dragged category must carry exactly its former descendants along.
                expect(view_.by_id.size() == old.by_id.size() && view_.subtree(dragged) == subtree,
                       u"the moved category lost or gained categories"_s);
                if (!view_.has(dragged) || !view_.has(target)) {
                    return;
                }
                const auto& moved = view_.by_id.at(dragged);
                const auto& aim = view_.by_id.at(target);
                if (kind == Into) {
                    const std::vector<std::string> children = sibling_ids(target);
                    expect(moved.parent == target && !children.empty() && children.back() == dragged,
                           u"the category is not the target's last child"_s);
                } else {
                    // Before means the dragged category sits directly before the target. After
                    // means directly after it. Either way it shares the target's parent.
                    const bool beside = kind == Before_ ? moved.position + 1 == aim.position
                                                        : moved.position == aim.position + 1;
                    expect(moved.parent == aim.parent && beside, u"the category is not directly beside the target"_s);
                }
            };
            break;
        }
        case Pick: {
            std::vector<std::string> ids;
            // Mostly siblings of one or two parents, as a multi-selection would give.
            const std::size_t count = 1 + pick(6);
            std::optional<std::string> parent;
            if (!old.order.empty()) {
                parent = old.by_id.at(old.order[pick(old.order.size())]).parent;
            }
            const std::vector<std::string> siblings = sibling_ids(parent);
            for (std::size_t i = 0; i < count; ++i) {
                // 70% of the picks are siblings of one random category, and ids may repeat.
                ids.push_back(chance(0.7) && !siblings.empty() ? siblings[pick(siblings.size())] : some_category());
            }
            for (const std::string& id : ids) {
                text += u" "_s + qtext(id);
            }
            e.rearranges = true;
            // The expected sibling lists, group by group.
            std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> groups;
            // Known picks are grouped by parent in order of first appearance. Unknown ids are left
            // out.
            for (const std::string& id : ids) {
                if (!old.has(id)) {
                    continue;
                }
                const std::optional<std::string> group_parent = old.by_id.at(id).parent;
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const auto& g) { return g.first == group_parent; });
                if (group == groups.end()) {
                    groups.emplace_back(group_parent, std::vector<std::string>());
                    group = std::prev(groups.end());
                }
                group->second.push_back(id);
            }
            e.acts = !groups.empty();
            // The count in the label is the number of ids passed, including unknown and repeated
            // ones.
            e.label = expected_label(Label::PickOrder, QString::number(ids.size()));
            std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> expected;
            for (const auto& [group_parent, picks] : groups) {
                std::map<std::string, std::size_t> rank;
                for (std::size_t i = 0; i < picks.size(); ++i) {
                    // For a repeated id, the later index overwrites the earlier one. For example,
                    // with picks b, a, b the ranks are a=1 and b=2, so a comes before b.
                    rank[picks[i]] = i;
                }
                std::vector<std::string> block;
                std::vector<std::string> rest;
                std::optional<std::size_t> start;
                for (const std::string& id : sibling_ids(group_parent)) {
                    if (rank.count(id) != 0) {
                        // The block of picked siblings goes where the first picked sibling stood.
                        // For example, siblings a, b, c, d with picks c, a give c, a, b, d.
                        start = start.value_or(rest.size());
                        block.push_back(id);
                    } else {
                        rest.push_back(id);
                    }
                }
                std::stable_sort(block.begin(), block.end(),
                                 [&](const std::string& a, const std::string& b) { return rank[a] < rank[b]; });
                rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(start.value_or(0)), block.begin(), block.end());
                expected.emplace_back(group_parent, rest);
            }
            store_->reorder_categories_by_pick(ids);
            check_result = [=, this] {
                for (const auto& [group_parent, order] : expected) {
                    expect(sibling_ids(group_parent) == order, u"the picked siblings are not in pick order"_s);
                }
                for (const auto& [id, entry] : old.by_id) {
                    expect(view_.has(id) && view_.by_id.at(id).parent == entry.parent,
                           u"sorting by pick order changed a parent"_s);
                }
            };
            break;
        }
        case Promote: {
            const std::string id = some_category();
            text += u" "_s + qtext(id);
            e.rearranges = true;
            // Only a category below the top level can be promoted.
            e.acts = old.has(id) && old.by_id.at(id).parent.has_value();
            e.label = expected_label(Label::Promote);
            store_->promote_category(id);
            check_result = [=, this] {
                if (!e.acts) {
                    return;
                }
                const std::string former = *old.by_id.at(id).parent;
                // The promoted category must share its former parent's parent and come right after
                // that former parent.
                expect(view_.has(id) && view_.has(former) && view_.by_id.at(id).parent == view_.by_id.at(former).parent &&
                           view_.by_id.at(id).position == view_.by_id.at(former).position + 1,
                       u"the promoted category is not directly after its former parent"_s);
                expect(view_.subtree(id) == old.subtree(id), u"promoting changed the subtree"_s);
            };
            break;
        }
        case AddItem: {
            // Even an unknown category is expected to take the item. A new list is created for it.
            const std::string category = chance(0.03) ? bogus_id() : some_category();
            const std::string title = some_text();
            const std::string body = some_text();
            const std::string neg = chance(0.5) ? some_text() : std::string();
            const std::string memo = chance(0.3) ? some_text() : std::string();
            const std::string image = some_field_value("image").as_string();
            text += u" "_s + qtext(category) + u" "_s + qtext(title);
            e.acts = true;
            e.label = expected_label(Label::AddItem, qtext(title));
            const bool had_list = was.items.as_object().contains(category);
            const std::size_t old_size = store_->get_items(category).size();
            const std::string id = store_->add_item(category, title, body, neg, memo, image);
            check_result = [=, this] {
                // Item ids are 10 lowercase hex digits.
                expect(QRegularExpression(u"^[0-9a-f]{10}$"_s).match(qtext(id)).hasMatch(),
                       u"the new item id is not 10 hex digits"_s);
                const json::Array& list = store_->get_items(category);
                json::Object want;
                want.set("id", json::Value(id));
                want.set("title", json::Value(title));
                want.set("text", json::Value(body));
                want.set("neg", json::Value(neg));
                want.set("note", json::Value(memo));
                want.set("image", json::Value(image));
                // The new record must equal the six given fields and be last in its list.
                expect(list.size() == old_size + 1 && list.back().as_object() == want,
                       u"the new item is not the last record with the given fields"_s);
                const json::Object& items = store_->items();
                // A newly created item list goes at the end of the items map.
                expect(had_list || items.key_at(items.size() - 1) == category,
                       u"a new item list did not go at the end of the map"_s);
            };
            break;
        }
        case EditItem:
        case RenameItem: {
            std::optional<std::pair<std::string, std::string>> ref = some_item();
            bool again = false;
            // Half the edits reuse the last edited item, and 70% of those keep its fields, to make
            // merging likely.
            if (last_edited_ && chance(0.5)) {
                ref = std::make_pair(last_edited_->category_id, last_edited_->item_id);
                again = true;
            }
            if (!ref) {
                return;
            }
            const std::string category = ref->first;
            const std::string item = ref->second;
            sorvane::ItemFields fields;
            if (kind == RenameItem) {
                fields.emplace_back("title", json::Value(some_text()));
            } else {
                static const std::vector<std::string> known{"title", "text", "neg", "note", "image", "rating"};
                std::vector<std::string> chosen;
                if (again && !last_fields_.empty() && chance(0.7)) {
                    chosen = last_fields_;
                } else {
                    for (const std::string& name : known) {
                        // Each field is chosen with 35% chance, rating with 5%. When none is
                        // chosen, one of title, text or neg is used.
                        if (chance(name == "rating" ? 0.05 : 0.35)) {
                            chosen.push_back(name);
                        }
                    }
                    if (chosen.empty()) {
                        chosen.push_back(known[pick(3)]);
                    }
                }
                for (const std::string& name : chosen) {
                    fields.emplace_back(name, some_field_value(name));
                }
                if (chance(0.05)) {
                    // The same field twice: the later value wins.
                    fields.emplace_back(chosen.front(), some_field_value(chosen.front()));
                }
            }
            text += u" "_s + qtext(category) + u" "_s + qtext(item);
            const std::ptrdiff_t at = position_in(store_->get_items(category), item);
            e.acts = at >= 0;
            if (e.acts) {
                // The key is "edit", the category, the item and the sorted, de-duplicated field
                // names. A rename builds the same key as a title-only edit, so the two are
                // expected to merge.
                sorvane::CoalesceKey key{"edit", category, item, {}};
                for (const auto& field : fields) {
                    key.fields.push_back(field.first);
                }
                std::sort(key.fields.begin(), key.fields.end());
                key.fields.erase(std::unique(key.fields.begin(), key.fields.end()), key.fields.end());
                // An edit merges only outside a batch, with a non-empty history and the same key
                // as the newest step. Undo and batches clear last_key_.
                e.merges = !in_batch && was.depth > 0 && last_key_ == key;
                const json::Object& record = store_->get_items(category)[static_cast<std::size_t>(at)].as_object();
                // The label uses the title from before the edit.
                e.label = expected_label(Label::EditItem, qtext(member_text(record, "title")));
                last_fields_ = key.fields;
                e.key = std::move(key);
                last_edited_ = sorvane::ItemRef{category, item};
            }
            const std::size_t old_size = store_->get_items(category).size();
            if (kind == RenameItem) {
                store_->rename_item(category, item, fields.front().second.as_string());
            } else {
                store_->edit_item(category, item, fields);
            }
            check_result = [=, this] {
                if (!e.acts) {
                    return;
                }
                const json::Array& list = store_->get_items(category);
                // Editing keeps the item at its position and keeps the list size.
                expect(list.size() == old_size && position_in(list, item) == at, u"editing moved the item"_s);
                const json::Object* record = store_->get_item(category, item);
                for (const auto& [name, value] : fields) {
                    const json::Value* last = nullptr;
                    // When a field name appears twice, the later value must be the one stored.
                    for (const auto& field : fields) {
                        if (field.first == name) {
                            last = &field.second;
                        }
                    }
                    expect(record != nullptr && record->find(name) != nullptr && *record->find(name) == *last,
                           u"an edited field does not hold its new value: "_s + qtext(name));
                }
            };
            break;
        }
        case Duplicate: {
            const auto ref = some_item();
            if (!ref) {
                return;
            }
            const std::string category = ref->first;
            const std::string item = ref->second;
            text += u" "_s + qtext(category) + u" "_s + qtext(item);
            const std::ptrdiff_t at = position_in(store_->get_items(category), item);
            e.acts = at >= 0;
            json::Value source;
            if (e.acts) {
                // A copy of the source record, since the list changes afterwards.
                source = store_->get_items(category)[static_cast<std::size_t>(at)];
                e.label = expected_label(Label::DuplicateItem, qtext(member_text(source.as_object(), "title")));
            }
            const QString suffix = copy_suffix();
            const std::size_t old_size = store_->get_items(category).size();
            const std::optional<std::string> copy_id = store_->duplicate_item(category, item);
            check_result = [=, this] {
                if (!e.acts) {
                    expect(!copy_id, u"duplicating a missing item returned an id"_s);
                    return;
                }
                const json::Array& list = store_->get_items(category);
                if (!expect(copy_id && list.size() == old_size + 1, u"no copy was added"_s)) {
                    return;
                }
                // The copy sits right after its source and keeps every field. Only the id is new
                // and the title gets the language's suffix.
                const json::Object& copy = list[static_cast<std::size_t>(at) + 1].as_object();
                json::Object want = source.as_object();
                want.set("id", json::Value(*copy_id));
                want.set("title", json::Value((qtext(member_text(source.as_object(), "title")) + suffix).toStdString()));
                expect(*copy_id != item && copy == want && list[static_cast<std::size_t>(at)] == source,
                       u"the copy is not the source with a new id and a copy title, right after it"_s);
            };
            break;
        }
        case DeleteItem: {
            const auto ref = some_item();
            if (!ref) {
                return;
            }
            const std::string category = ref->first;
            const std::string item = ref->second;
            text += u" "_s + qtext(category) + u" "_s + qtext(item);
            const json::Array& list = store_->get_items(category);
            const std::ptrdiff_t at = position_in(list, item);
            e.acts = at >= 0;
            // Every record with this id is expected to go, so the list shrinks by their count.
            const auto same = static_cast<std::size_t>(
                std::count_if(list.begin(), list.end(), [&](const json::Value& v) { return record_id(v) == item; }));
            if (e.acts) {
                e.label = expected_label(Label::DeleteItem,
                                         qtext(member_text(list[static_cast<std::size_t>(at)].as_object(), "title")));
            }
            const std::size_t old_size = list.size();
            store_->delete_item(category, item);
            check_result = [=, this] {
                const json::Array& now = store_->get_items(category);
                expect(position_in(now, item) < 0 && now.size() == old_size - same,
                       u"deleting left a record with the id or removed others"_s);
            };
            break;
        }
        case ReorderItem: {
            const auto ref = some_item();
            if (!ref) {
                return;
            }
            const std::string category = ref->first;
            const std::string item = ref->second;
            const int direction = chance(0.5) ? -1 : +1;
            text += u" "_s + qtext(category) + u" "_s + qtext(item) + u" "_s + QString::number(direction);
            e.rearranges = true;
            // The expected order is the current ids with the item swapped with its neighbour, if
            // it has one in that direction.
            std::vector<std::string> expected = ids_of(store_->get_items(category));
            const std::ptrdiff_t from = position_in(store_->get_items(category), item);
            const std::ptrdiff_t to = from + direction;
            if (from >= 0 && to >= 0 && to < static_cast<std::ptrdiff_t>(expected.size())) {
                std::swap(expected[static_cast<std::size_t>(from)], expected[static_cast<std::size_t>(to)]);
                e.acts = true;
            }
            e.label = expected_label(Label::ReorderItems);
            store_->reorder_item(category, item, direction);
            check_result = [=, this] {
                expect(ids_of(store_->get_items(category)) == expected, u"the items were not swapped"_s);
            };
            break;
        }
        case MoveItem: {
            const auto ref = some_item();
            if (!ref) {
                return;
            }
            const std::string source = ref->first;
            const std::string item = ref->second;
            // 5% of moves target the source itself, which does nothing. 3% target an unknown id,
            // which is still expected to act and receive the item.
            const std::string destination = chance(0.05) ? source : (chance(0.03) ? bogus_id() : some_category());
            std::optional<std::ptrdiff_t> position;
            if (chance(0.5)) {
                // Positions range from -1 to the list size + 1. Out-of-range values mean the end.
                // For example, with 4 items, -1 and 5 give index 4, while 0 to 4 are used as
                // given.
                position = static_cast<std::ptrdiff_t>(pick(store_->get_items(destination).size() + 3)) - 1;
            }
            text += u" "_s + qtext(source) + u" "_s + qtext(item) + u" -> "_s + qtext(destination) + u" at "_s +
                    (position ? QString::number(*position) : u"end"_s);
            e.rearranges = true;
            const std::ptrdiff_t from = position_in(store_->get_items(source), item);
            e.acts = source != destination && from >= 0;
            json::Value record;
            if (e.acts) {
                record = store_->get_items(source)[static_cast<std::size_t>(from)];
                e.label = expected_label(Label::MoveItem, qtext(member_text(record.as_object(), "title")));
            }
            const std::size_t source_size = store_->get_items(source).size();
            const std::size_t destination_size = store_->get_items(destination).size();
            store_->move_item_to_category(source, item, destination, position);
            check_result = [=, this] {
                if (!e.acts) {
                    return;
                }
                const json::Array& from_list = store_->get_items(source);
                const json::Array& to_list = store_->get_items(destination);
                const std::size_t want = position && *position >= 0 &&
                                                 *position <= static_cast<std::ptrdiff_t>(destination_size)
                                             ? static_cast<std::size_t>(*position)
                                             : destination_size;
                expect(from_list.size() == source_size - 1 && to_list.size() == destination_size + 1 &&
                           to_list[want] == record,
                       u"the item did not land at its place in the destination"_s);
            };
            break;
        }
        case Lock: {
            // The lock flips 85% of the time and is otherwise set to its current value. It saves
            // either way.
            const bool on = chance(0.85) ? !locked_ : locked_;
            text += on ? u" on"_s : u" off"_s;
            e.saves = true;
            store_->set_move_lock(on);
            locked_ = on;
            break;
        }
        case ToggleOpen: {
            const std::string id = some_category();
            text += u" "_s + qtext(id);
            e.saves = true;
            store_->toggle_open(id);
            // The mirror toggles unknown ids too, just as the store's open list is expected to.
            if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
                std::erase(open_, id);
            } else {
                open_.push_back(id);
            }
            break;
        }
        case Select: {
            // 10% of the time the selection is cleared.
            const std::optional<std::string> id = chance(0.1) ? std::nullopt : std::optional<std::string>(some_category());
            text += u" "_s + (id ? qtext(*id) : u"null"_s);
            e.saves = true;
            store_->set_selected_category(id);
            selected_ = id;
            break;
        }
        case Tray: {
            const bool negative = chance(0.5);
            const std::string value = some_text();
            // The text is replaced rather than appended, so tray values never reach the log.
            text = negative ? u"set_neg_tray"_s : u"set_tray"_s;
            (negative ? neg_tray_ : tray_) = value;
            if (negative) {
                store_->set_neg_tray(value);
            } else {
                store_->set_tray(value);
            }
            // The window saves a while after the last tray change.
            e.saves = true;
            store_->save();
            break;
        }
        default:
            break;
        }
    } catch (const sorvane::MoveLockError& error) {
        refused = true;
        expect(error.text() == lock_message(), u"move lock message: "_s + error.text());
    }
    // Operations inside a batch are indented by their nesting in the log.
    note((in_batch ? u"  "_s.repeated(nesting) : QString()) + text + (refused ? u" [refused]"_s : QString()));
    finish(e, was, refused, in_batch);
    check_invariants();
    if (check_result && !refused && failure_.isEmpty()) {
        check_result();
    }
}

// Opens a batch with a random label, runs 1 to 5 inner operations and sometimes abandons it by
// throwing. For the outermost batch, it then proves the batch closed by adding a category.
void TestSoak::run_batch(int nesting)
{
    static const std::vector<Label> labels{Label::DeleteItems, Label::DeleteCategories, Label::MoveCategories,
                                           Label::DropItems, Label::PickOrder, Label::MoveCategory,
                                           Label::ReorderItems, Label::DeleteCategory};
    const Label kind = labels[pick(labels.size())];
    // A DeleteCategory label gets a random name. The others get a count from 1 to 30. Only the
    // label's return from peek_undo_label matters.
    const QString label = expected_label(kind, kind == Label::DeleteCategory ? qtext(some_text())
                                                                              : QString::number(1 + pick(30)));
    const bool outermost = nesting == 0;
    const bool sampled = sampled_ || chance(0.3);
    const Before was = before(sampled);
    // 15% of batches end by an exception, which unwinds through the UndoBatch scope.
    const bool fails = chance(0.15);
    note(u"  "_s.repeated(nesting) + u"batch "_s + label + (fails ? u" (ends by an error)"_s : QString()));
    age_file();
    try {
        // The scope closes the batch when it is destroyed, both at the end of the try block and
        // during unwinding.
        const sorvane::UndoBatch scope = store_->batch(label);
        Expect e;
        e.acts = outermost;  // only the outermost batch records its step
        e.label = label;
        // Opening records the step but writes nothing.
        const auto& history = store_->undo_snapshots();
        if (outermost) {
            expect(history.size() == std::min<std::size_t>(was.depth + 1, sorvane::UNDO_LIMIT) &&
                       !history.empty() && &history.back() != was.newest &&
                       store_->peek_undo_label() == std::optional<QString>(label),
                   u"opening a batch did not record its step"_s);
            // The next edit must not merge into the batch's step.
            last_key_.reset();
            // Undoing the batch's step must restore the library from before all of its inner
            // operations.
            steps_.push_back(was.hash);
            if (steps_.size() > static_cast<std::size_t>(sorvane::UNDO_LIMIT)) {
                steps_.pop_front();
            }
        } else {
            expect(history.size() == was.depth && store_->peek_undo_label() == was.peek,
                   u"an inner batch recorded a step"_s);
        }
        // The file was aged just before, so any write while opening would show here.
        expect(!was_saved(), u"opening a batch saved the file"_s);
        const std::size_t inner = 1 + pick(5);
        for (std::size_t i = 0; i < inner && failure_.isEmpty(); ++i) {
            one_operation(true, nesting + 1);
        }
        if (fails) {
            // Caught just below. A MoveLockError from an inner operation is caught inside
            // one_operation instead.
            throw std::runtime_error("batch abandoned");
        }
    } catch (const std::runtime_error&) {
        // Abandoned on purpose; the batch must have closed all the same.
    }
    if (outermost && failure_.isEmpty()) {
        // Closed: the next recorded operation gets a step of its own.
        const std::size_t depth = store_->undo_snapshots().size();
        const std::string name = "after batch";
        // A recorded operation right after the batch must get its own step with its own label.
        store_->add_parent_category(name);
        expect(store_->undo_snapshots().size() == std::min<std::size_t>(depth + 1, sorvane::UNDO_LIMIT) &&
                   store_->peek_undo_label() == expected_label(Label::AddCategory, qtext(name)),
               u"operations after a closed batch record no step"_s);
        last_key_.reset();
        // That probe operation was not hashed.
        steps_.push_back(std::nullopt);
        if (steps_.size() > static_cast<std::size_t>(sorvane::UNDO_LIMIT)) {
            steps_.pop_front();
        }
        note(u"add_parent_category (after the batch)"_s);
        // Rebuilds view_ so that later choices see the new category.
        check_invariants();
    }
}

void TestSoak::run_undo()
{
    age_file();
    const bool had = store_->can_undo();
    const std::optional<QString> peek = store_->peek_undo_label();
    const std::size_t depth = store_->undo_snapshots().size();
    const std::optional<QString> label = store_->undo();
    note(u"undo "_s + label.value_or(u"<nothing>"_s));
    if (!had) {
        // With an empty history, undo must return no label and save nothing, and the mirror must
        // be empty too.
        expect(!label && !peek && !was_saved() && steps_.empty(), u"undo of an empty history did something"_s);
        check_invariants();
        return;
    }
    // Undo must pop exactly the newest step, return the label shown before, and write the file.
    expect(label == peek && store_->undo_snapshots().size() == depth - 1 && was_saved(),
           u"undo did not take the newest step, return its label and save"_s);
    last_key_.reset();
    if (expect(!steps_.empty(), u"the store undid more steps than were recorded"_s)) {
        // The library hashed before the undone step's operation ran.
        const std::optional<std::size_t> hash = steps_.back();
        steps_.pop_back();
        if (hash) {
            ++undone_checked_;
            expect(library_hash(*store_) == *hash, u"undo did not restore the exact earlier library"_s);
        }
    }
    // Only interface state that points at vanished categories is cleared.
    const TreeView now = view_of(*store_);
    // After an undo, any open or selected id missing from the restored tree is expected to be
    // gone, including unknown ids the run set earlier.
    std::erase_if(open_, [&now](const std::string& id) { return !now.has(id); });
    if (selected_ && !now.has(*selected_)) {
        selected_.reset();
    }
    check_invariants();
}

// ---------------------------------------------------------------------------
// Checks

void TestSoak::check_invariants()
{
    // Every later choice and check reads this fresh view.
    view_ = view_of(*store_);
    if (!expect(view_.problem.isEmpty(), view_.problem)) {
        return;
    }
    const DataStore& store = *store_;
    for (const auto& [id, entry] : view_.by_id) {
        const QString which = u" of "_s + qtext(id);
        // The store's lookups must return the tree's own node, not a copy, and agree on parent,
        // depth and path.
        expect(store.has_category(id) && store.get_category(id) == entry.node,
               u"get_category does not give the tree's node"_s + which);
        expect(store.get_parent_id(id) == entry.parent, u"get_parent_id differs from the tree"_s + which);
        expect(store.depth_of(id) == entry.depth, u"depth_of differs from the tree"_s + which);
        expect(store.get_category_path(id) == entry.path, u"get_category_path differs from the tree"_s + which);
    }
    std::vector<std::string> indexed = store.category_ids_in_order();
    std::vector<std::string> walked = view_.order;
    std::sort(indexed.begin(), indexed.end());
    std::sort(walked.begin(), walked.end());
    expect(indexed == walked, u"the index holds other ids than the tree"_s);
    // These two ids are checked only while absent from the tree. An unknown id must report depth 1
    // and an empty path.
    for (const std::string& unknown : {std::string("zzzzzzzz"), std::string()}) {
        if (!view_.has(unknown)) {
            expect(store.get_category(unknown) == nullptr && !store.get_parent_id(unknown) &&
                       store.depth_of(unknown) == 1 && store.get_category_path(unknown).empty() &&
                       !store.has_category(unknown),
                   u"lookups of an unknown id found something"_s);
        }
    }

    // Item lists: every lookup gives the stored list and record itself.
    std::size_t total = 0;
    const json::Object& items = store.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Array& list = items.value_at(i).as_array();
        total += list.size();
        // Address identity: get_items must hand out the stored list itself.
        expect(&store.get_items(items.key_at(i)) == &list, u"get_items does not give the stored list"_s);
    }
    expect(store.item_count() == total, u"item_count differs from the lists"_s);
    expect(store.get_items("no such category").empty(), u"an unknown category has items"_s);
    // Six random records per call. Empty lists are skipped.
    for (int sample = 0; sample < 6 && !items.empty(); ++sample) {
        const std::size_t at = pick(items.size());
        const json::Array& list = items.value_at(at).as_array();
        if (list.empty()) {
            continue;
        }
        const std::string id = record_id(list[pick(list.size())]);
        const std::ptrdiff_t first = position_in(list, id);
        expect(store.get_item(items.key_at(at), id) == &list[static_cast<std::size_t>(first)].as_object(),
               u"get_item does not give the first record with the id"_s);
        if (sample == 0) {
            // Only the first sample checks find_item_category, against the first list in map order
            // that holds the id.
            std::optional<std::string> holder;
            for (std::size_t k = 0; k < items.size() && !holder; ++k) {
                if (position_in(items.value_at(k).as_array(), id) >= 0) {
                    holder = items.key_at(k);
                }
            }
            expect(store.find_item_category(id) == holder, u"find_item_category differs from the map"_s);
        }
    }

    // Interface state: the five keys first, holding what the run set.
    const json::Object& ui = store.ui_state();
    static const std::vector<std::string> keys{"open_categories", "selected_category", "tray", "neg_tray",
                                               "move_lock"};
    // The five keys must come first in this order. Other keys may follow.
    bool keys_first = ui.size() >= keys.size();
    for (std::size_t i = 0; keys_first && i < keys.size(); ++i) {
        keys_first = ui.key_at(i) == keys[i];
    }
    if (!expect(keys_first, u"the interface state does not start with its five keys"_s)) {
        return;
    }
    expect(store.is_locked() == locked_ && ui.find("move_lock")->is_bool() && ui.find("move_lock")->as_bool() == locked_,
           u"the move lock is not as set"_s);
    expect(member_text(ui, "tray") == tray_ && member_text(ui, "neg_tray") == neg_tray_,
           u"a tray is not as set"_s);
    // A cleared selection must be stored as a JSON null.
    expect(store.selected_category() == selected_ && (selected_ || ui.find("selected_category")->is_null()),
           u"the selected category is not as expected"_s);
    std::vector<std::string> open = store.open_categories();
    std::vector<std::string> want_open = open_;
    std::sort(open.begin(), open.end());
    std::sort(want_open.begin(), want_open.end());
    expect(open == want_open, u"the open categories are not as expected"_s);

    // Undo history.
    const std::size_t depth = store.undo_snapshots().size();
    // The store's depth must match the mirror of recorded steps, never exceed UNDO_LIMIT, and
    // agree with can_undo.
    expect(depth <= static_cast<std::size_t>(sorvane::UNDO_LIMIT) && store.can_undo() == (depth > 0) &&
               depth == steps_.size(),
           u"the undo history has the wrong depth"_s);
    const std::optional<QString> peek = store.peek_undo_label();
    expect(peek.has_value() == (depth > 0) && (!peek || !peek->isEmpty()), u"the next undo label is empty"_s);
    expect(!store.load_warning(), u"a load warning appeared"_s);
}

// Counts the records using one image path by hand and compares with count_image_refs, both with
// and without one record excluded.
void TestSoak::check_image_refs()
{
    const json::Object& items = store_->items();
    if (items.empty()) {
        return;
    }
    const std::size_t at = pick(items.size());
    const json::Array& list = items.value_at(at).as_array();
    if (list.empty()) {
        return;
    }
    const json::Object& record = list[pick(list.size())].as_object();
    // 20% of the time the shared path is used instead, so counts above one occur.
    const std::string image = chance(0.2) ? std::string("images/shared.png") : member_text(record, "image");
    std::size_t count = 0;
    for (const auto& [category, records] : items) {
        for (const json::Value& other : records.as_array()) {
            // An empty path counts zero records.
            count += !image.empty() && member_text(other.as_object(), "image") == image ? 1 : 0;
        }
    }
    const sorvane::ItemRef ref{items.key_at(at), member_text(record, "id")};
    const json::Object* first = store_->get_item(ref.category_id, ref.item_id);
    // The excluded record lowers the count only when the first record with its id uses the image.
    // For example, 3 users including it give 2.
    const std::size_t left_out = !image.empty() && first != nullptr && member_text(*first, "image") == image ? 1 : 0;
    expect(store_->count_image_refs(image) == count && store_->count_image_refs(image, ref) == count - left_out,
           u"count_image_refs differs from a count of the records"_s);
}

void TestSoak::check_file()
{
    // A second store loads the file from disk on its own, so it shows what was actually written.
    const DataStore fresh(path_);
    expect(!fresh.load_warning(), u"the saved file loads with a warning"_s);
    expect(json::Value(fresh.categories()) == json::Value(store_->categories()) &&
               json::Value(fresh.items()) == json::Value(store_->items()) &&
               json::Value(fresh.ui_state()) == json::Value(store_->ui_state()),
           u"the saved file differs from the library in memory"_s);
    expect(!QFileInfo::exists(path_ + u".tmp"_s), u"a temporary file was left behind"_s);

    // Every record is found by get_item as the first of its id in its list.
    for (const auto& [category, list] : store_->items()) {
        // Only the first record with each id is checked, because get_item resolves to that one.
        std::unordered_set<std::string> seen;
        for (const json::Value& record : list.as_array()) {
            const std::string id = record_id(record);
            if (seen.insert(id).second) {
                expect(store_->get_item(category, id) == &record.as_object(),
                       u"get_item does not find a stored record"_s);
            }
        }
    }
}

// ---------------------------------------------------------------------------

void TestSoak::random_operations_keep_the_library_sound()
{
    bool ok = false;
    const unsigned seed = qEnvironmentVariableIsSet("SORVANE_SOAK_SEED")
                              ? qEnvironmentVariable("SORVANE_SOAK_SEED").toUInt(&ok)
                              : kDefaultSeed;
    // A seed that is set but does not parse fails here instead of silently becoming 0.
    QVERIFY2(ok || !qEnvironmentVariableIsSet("SORVANE_SOAK_SEED"), "SORVANE_SOAK_SEED is not a number");
    const int operations = qEnvironmentVariableIsSet("SORVANE_SOAK_OPS")
                               ? qEnvironmentVariableIntValue("SORVANE_SOAK_OPS")
                               : kDefaultOps;
    QVERIFY2(operations > 0, "SORVANE_SOAK_OPS must be a positive number");
    const int seconds = qEnvironmentVariableIsSet("SORVANE_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("SORVANE_SOAK_SECONDS")
                            : kDefaultSeconds;
    QVERIFY2(seconds > 0, "SORVANE_SOAK_SECONDS must be a positive number");
    qInfo("soak: seed %u, %d operations on %d items", seed, operations, kLibraryItems);
    rng_.seed(seed);
    sorvane::i18n::set_language(u"ja"_s);

    // Every operation saves the whole file, so a memory-backed folder helps.
    const QString shm = u"/dev/shm"_s;
    // Uses /dev/shm when it is a writable directory, otherwise the system temp directory.
    QTemporaryDir dir(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm + u"/sorvane-soak-XXXXXX"_s
                                                                          : QDir::tempPath() + u"/sorvane-soak-XXXXXX"_s);
    QVERIFY(dir.isValid());
    path_ = dir.filePath(u"prompts.json"_s);
    {
        QFile file(path_);
        // The library is generated from the same seed, so a failing seed reproduces the whole run.
        const std::string library = sorvane::bench::generate_library(kLibraryItems, seed);
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write(library.data(), static_cast<qint64>(library.size())) ==
                    static_cast<qint64>(library.size()));
    }
    store_ = std::make_unique<DataStore>(path_);
    QCOMPARE(store_->item_count(), std::size_t(kLibraryItems));
    check_invariants();
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_));

    QElapsedTimer timer;
    timer.start();
    int ran = 0;
    for (int op = 1; op <= operations; ++op) {
        // Every tenth operation is hashed, so undo can compare some steps exactly.
        sampled_ = op % 10 == 0;
        one_operation(false, 0);
        ran = op;
        if (op % 10 == 0) {
            check_image_refs();
        }
        // Time is checked only between operations. The file is still checked before an early stop.
        const bool out_of_time = timer.elapsed() >= qint64(seconds) * 1000;
        if (op % kFileCheckEvery == 0 || op == operations || out_of_time) {
            check_file();
        }
        if (op % 2000 == 0) {
            qInfo("soak: %d operations, %.1f s", op, static_cast<double>(timer.elapsed()) / 1000.0);
        }
        // The failure message carries the operation number, the seed and the last 40 log lines, so
        // the run can be repeated.
        if (!failure_.isEmpty()) {
            QStringList recent(log_.begin(), log_.end());
            QFAIL(qPrintable(u"operation %1 of seed %2: %3\nlatest operations:\n%4"_s.arg(op).arg(seed).arg(
                failure_, recent.join(u'\n'))));
        }
        if (out_of_time) {
            qInfo("soak: stopped after %d of %d operations: %d s have passed", op, operations, seconds);
            break;
        }
    }
    const qint64 ms = timer.elapsed();
    QStringList kinds;
    for (const auto& [name, count] : counts_) {
        kinds << name + u" "_s + QString::number(count);
    }
    // ran is at least 1, since operations is positive and the loop always runs once.
    qInfo("soak: %d operations in %.1f s (%.2f ms each); %d undos compared with the earlier library; "
          "%zu categories, %zu items at the end",
          ran, static_cast<double>(ms) / 1000.0, static_cast<double>(ms) / ran, undone_checked_,
          view_.by_id.size(), store_->item_count());
    qInfo("soak: %s", qPrintable(kinds.join(u", "_s)));
    // Leaves the language as it was set at the start of the run.
    sorvane::i18n::set_language(u"ja"_s);
}

int main(int argc, char** argv)
{
    // The whole run is one test function and takes minutes; QtTest's
    // watchdog would end it after its default five.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        // 1,800,000 ms is 30 minutes, twice the default time bound, so with that default the run
        // stops on its own first.
        qputenv("QTEST_FUNCTION_TIMEOUT", "1800000");
    }
    QCoreApplication app(argc, argv);
    TestSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_soak.moc"
