#include "prompts/prompt_expander.h"

#include "prompts/prompt_syntax.h"
#include "prompts/wildcard_library.h"
#include "shell/i18n.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::prompts {

namespace {

using Rng = std::mt19937_64;

// Constructs nested deeper than this while counting or evaluating, across
// wildcards, are refused (the parser already limits one text).
constexpr int kMaxEvaluationDepth = 512;
// Options times picks above which a variant whose options differ in their
// counts is not counted exactly.
constexpr std::uint64_t kMaxCountCells = 4'000'000;
// Constructs read while counting one template.
constexpr std::int64_t kMaxCountSteps = 10'000'000;
// Frames kept for going back, summed over the choices of one prompt: what
// bounds the memory of listing every combination.
constexpr std::size_t kMaxHeldFrames = 1'000'000;
// Paths named in an ambiguity message.
constexpr int kShownPaths = 5;

// --- random picks -------------------------------------------------------------
// From the generator's raw 64-bit output only: the standard distributions
// differ between standard libraries, and a seed must give the same prompts
// wherever it is used.

// Uniform in [0, n), n > 0, without modulo bias.
std::uint64_t below(Rng& rng, std::uint64_t n)
{
    const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
    while (true) {
        const std::uint64_t x = rng();
        if (x >= threshold) {
            return x % n;
        }
    }
}

// Uniform in [0, 1) with 53 random bits.
double unit(Rng& rng)
{
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

// One option index by weight among those not yet taken; uniform when the
// weights give nothing to go by (all zero, or too large to add up).
int weighted_pick(Rng& rng, const std::vector<Option>& options, const std::vector<bool>& taken)
{
    double total = 0;
    int open = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (!taken[i]) {
            total += options[i].weight;
            ++open;
        }
    }
    if (!(total > 0) || !std::isfinite(total)) {
        std::uint64_t skip = below(rng, static_cast<std::uint64_t>(open));
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (!taken[i] && skip-- == 0) {
                return static_cast<int>(i);
            }
        }
    }
    double point = unit(rng) * total;
    int last = -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (taken[i] || !(options[i].weight > 0)) {
            continue;
        }
        last = static_cast<int>(i);
        if (point < options[i].weight) {
            return last;
        }
        point -= options[i].weight;
    }
    return last;  // rounding left a sliver past the end
}

// --- messages -----------------------------------------------------------------

QString shown_name(const QString& name)
{
    return u"__"_s + name + u"__"_s;
}

QString unknown_message(const QString& name)
{
    return t(u"{name} はどのカテゴリにも当たりません"_s, {{u"name"_s, shown_name(name)}});
}

QString ambiguous_message(const QString& name, const QStringList& paths)
{
    QString shown = paths.mid(0, kShownPaths).join(u", "_s);
    if (paths.size() > kShownPaths) {
        shown += u", …"_s;
    }
    return t(u"{name} は複数のカテゴリに当たります: {paths}"_s, {{u"name"_s, shown_name(name)}, {u"paths"_s, shown}});
}

QString empty_message(const QString& name)
{
    return t(u"{name} のカテゴリにはプロンプトがありません"_s, {{u"name"_s, shown_name(name)}});
}

QStringList paths_of(const WildcardLibrary& library, const std::vector<int>& categories)
{
    QStringList paths;
    for (const int category : categories) {
        paths << library.path(category);
    }
    return paths;
}

// The wildcards of a tree in the order they are written, at any depth.
std::vector<const Node*> wildcards_in(const Sequence& sequence)
{
    std::vector<const Node*> found;
    std::vector<std::pair<const Sequence*, std::size_t>> pending{{&sequence, 0}};
    while (!pending.empty()) {
        auto& [current, index] = pending.back();
        if (index == current->size()) {
            pending.pop_back();
            continue;
        }
        const Node& node = (*current)[index++];
        switch (node.kind) {
        case Node::Kind::Wildcard:
            found.push_back(&node);
            break;
        case Node::Kind::Variant:
            // Later options first on the stack, so the first is read first.
            for (auto it = node.options.rbegin(); it != node.options.rend(); ++it) {
                pending.emplace_back(&it->body, 0);
            }
            break;
        case Node::Kind::SetVariable:
        case Node::Kind::UseVariable:
            pending.emplace_back(&node.value, 0);
            break;
        case Node::Kind::Text:
            break;
        }
    }
    return found;
}

// --- variables ------------------------------------------------------------------

// One variable setting, in a list that goes back to the settings before it.
struct Binding;
using Env = std::shared_ptr<const Binding>;
struct Binding {
    QString name;
    Env next;
    // ${name=!value}: the result, the same at every use.
    bool fixed = false;
    QString result;
    // ${name=value}: the value and what was in force where it was set.
    const Sequence* value = nullptr;
    Env scope;
    const Node* root = nullptr;
};

const Binding* find_binding(const Env& env, const QString& name)
{
    for (const Binding* binding = env.get(); binding != nullptr; binding = binding->next.get()) {
        if (binding->name == name) {
            return binding;
        }
    }
    return nullptr;
}

Env bind_fixed(const QString& name, const QString& result, const Env& next)
{
    auto binding = std::make_shared<Binding>();
    binding->name = name;
    binding->next = next;
    binding->fixed = true;
    binding->result = result;
    return binding;
}

Env bind_lazy(const Node& node, const Env& next, const Node* root)
{
    auto binding = std::make_shared<Binding>();
    binding->name = node.text;
    binding->next = next;
    binding->value = &node.value;
    binding->scope = next;
    binding->root = root;
    return binding;
}

// A variable's count while counting: 1 for a fixed one, its value's for the other.
struct CountBinding {
    QString name;
    BigCount count;
    std::shared_ptr<const CountBinding> next;
};
using CountEnv = std::shared_ptr<const CountBinding>;

const CountBinding* find_count(const CountEnv& env, const QString& name)
{
    for (const CountBinding* binding = env.get(); binding != nullptr; binding = binding->next.get()) {
        if (binding->name == name) {
            return binding;
        }
    }
    return nullptr;
}

}  // namespace

// --- the state shared by every prompt of one expander ---------------------------

struct PromptExpander::State {
    // What a wildcard name stands for: its categories and their values one
    // after the other.
    struct Resolved {
        QString name;
        std::vector<int> categories;
        // offsets[i]: the index of the first value of categories[i]; the last entry is the total.
        std::vector<int> offsets;
        int total() const { return offsets.back(); }
    };

    // A category's values read as templates; null for plain text, which is its own expansion.
    struct CategoryData {
        enum class Mark { New, Open, Done };
        Mark mark = Mark::New;
        std::vector<std::unique_ptr<const Sequence>> parsed;
    };

    State(const QString& text_, const WildcardLibrary& library_) :
        text(text_),
        tree(parse_template(text_)),
        library(library_),
        categories(static_cast<std::size_t>(library_.category_count()))
    {
        for (const Node* node : wildcards_in(tree)) {
            std::vector<int> path;
            check_wildcard(*node, *node, path);
        }
    }

    // --- errors ---

    // An error at `root`, the template's wildcard that led to where it
    // happened, or at `node` when the template itself holds it.
    [[noreturn]] void fail(ErrorKind kind, const QString& message, const Node& node, const Node* root,
                           int inside = -1) const
    {
        const Node& at = root != nullptr ? *root : node;
        QString text_shown = message;
        if (inside >= 0) {
            text_shown = t(u"{category} のプロンプトの中: {error}"_s,
                           {{u"category"_s, library.path(inside)}, {u"error"_s, message}});
        }
        throw PromptError(kind, text_shown, at.position, at.length);
    }

    // --- lookup and checks ---

    std::shared_ptr<const Resolved> resolve(const Node& node, const Node* root, int inside)
    {
        if (const auto it = resolved.constFind(node.text); it != resolved.constEnd()) {
            return *it;
        }
        const Lookup lookup = library.find(node.text);
        if (lookup.status == Lookup::Status::Unknown) {
            fail(ErrorKind::UnknownWildcard, unknown_message(node.text), node, root, inside);
        }
        if (lookup.status == Lookup::Status::Ambiguous) {
            fail(ErrorKind::AmbiguousWildcard, ambiguous_message(node.text, paths_of(library, lookup.categories)), node,
                 root, inside);
        }
        auto entry = std::make_shared<Resolved>();
        entry->name = node.text;
        entry->categories = lookup.categories;
        int total = 0;
        for (const int category : entry->categories) {
            entry->offsets.push_back(total);
            total += static_cast<int>(library.values(category).size());
        }
        entry->offsets.push_back(total);
        if (total == 0) {
            fail(ErrorKind::EmptyWildcard, empty_message(node.text), node, root, inside);
        }
        resolved.insert(node.text, entry);
        return entry;
    }

    // Looks up the wildcard and, once per category, reads every value of its
    // categories and checks the wildcards in them the same way. `path` holds
    // the categories being checked, outermost first: meeting one of them
    // again is a wildcard that comes back to itself.
    void check_wildcard(const Node& node, const Node& root, std::vector<int>& path)
    {
        const int inside = path.empty() ? -1 : path.back();
        const std::shared_ptr<const Resolved> entry = resolve(node, &root, inside);
        for (const int category : entry->categories) {
            CategoryData& data = categories[static_cast<std::size_t>(category)];
            if (data.mark == CategoryData::Mark::Done) {
                continue;
            }
            if (data.mark == CategoryData::Mark::Open) {
                fail_recursive(node, root, path, category, inside);
            }
            if (path.size() >= static_cast<std::size_t>(kMaxWildcardDepth)) {
                fail(ErrorKind::WildcardsTooDeep,
                     t(u"ワイルドカードの入れ子が深すぎます（{max} 段まで）"_s, {{u"max"_s, kMaxWildcardDepth}}), node,
                     &root, inside);
            }
            data.mark = CategoryData::Mark::Open;
            path.push_back(category);
            read_values(category, root);
            for (const std::unique_ptr<const Sequence>& value : data.parsed) {
                if (value) {
                    for (const Node* inner : wildcards_in(*value)) {
                        check_wildcard(*inner, root, path);
                    }
                }
            }
            path.pop_back();
            data.mark = CategoryData::Mark::Done;
        }
    }

    [[noreturn]] void fail_recursive(const Node& node, const Node& root, const std::vector<int>& path, int category,
                                     int inside) const
    {
        QStringList chain;
        const auto start = std::find(path.begin(), path.end(), category);
        for (auto it = start; it != path.end(); ++it) {
            chain << library.path(*it);
        }
        chain << library.path(category);
        fail(ErrorKind::RecursiveWildcard,
             t(u"{name} が自分自身を参照しています: {chain}"_s,
               {{u"name"_s, shown_name(node.text)}, {u"chain"_s, chain.join(u" → "_s)}}),
             node, &root, inside);
    }

    void read_values(int category, const Node& root)
    {
        CategoryData& data = categories[static_cast<std::size_t>(category)];
        const QStringList& values = library.values(category);
        data.parsed.resize(static_cast<std::size_t>(values.size()));
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (is_plain_text(values[i])) {
                continue;
            }
            try {
                data.parsed[static_cast<std::size_t>(i)] = std::make_unique<const Sequence>(parse_template(values[i]));
            } catch (const PromptError& error) {
                fail(error.kind(), error.message(), root, &root, category);
            }
        }
    }

    // The category and value index of the n-th value of a wildcard.
    std::pair<int, int> locate(const Resolved& entry, int n) const
    {
        const auto next = std::upper_bound(entry.offsets.begin(), entry.offsets.end() - 1, n);
        const std::size_t i = static_cast<std::size_t>(next - entry.offsets.begin()) - 1;
        return {entry.categories[i], n - entry.offsets[i]};
    }

    const Resolved& checked(const Node& node) const { return **resolved.constFind(node.text); }

    // --- counting ---

    BigCount count_sequence(const Sequence& sequence, CountEnv env, const Node* root, int depth)
    {
        if (depth > kMaxEvaluationDepth) {
            fail(ErrorKind::TooLarge, too_complex_message(), sequence.front(), root);
        }
        BigCount product(1);
        for (const Node& node : sequence) {
            if (++count_steps > kMaxCountSteps) {
                fail(ErrorKind::TooLarge, too_complex_message(), node, root);
            }
            switch (node.kind) {
            case Node::Kind::Text:
                break;
            case Node::Kind::Variant:
                product *= count_variant(node, env, root, depth);
                break;
            case Node::Kind::Wildcard:
                product *= count_wildcard(node, env, root, depth);
                break;
            case Node::Kind::SetVariable: {
                BigCount value = node.value.empty() ? BigCount(1) : count_sequence(node.value, env, root, depth + 1);
                if (node.immediate) {
                    product *= value;
                    value = BigCount(1);
                }
                env = std::make_shared<CountBinding>(CountBinding{node.text, value, env});
                break;
            }
            case Node::Kind::UseVariable:
                if (const CountBinding* binding = find_count(env, node.text)) {
                    product *= binding->count;
                } else if (node.has_default) {
                    product *= node.value.empty() ? BigCount(1) : count_sequence(node.value, env, root, depth + 1);
                } else {
                    fail(ErrorKind::UnsetVariable, unset_message(node.text), node, root);
                }
                break;
            }
        }
        return product;
    }

    BigCount count_variant(const Node& node, const CountEnv& env, const Node* root, int depth)
    {
        const std::size_t n = node.options.size();
        std::vector<BigCount> counts;
        counts.reserve(n);
        bool all_one = true;
        for (const Option& option : node.options) {
            counts.push_back(option.body.empty() ? BigCount(1) : count_sequence(option.body, env, root, depth + 1));
            all_one = all_one && counts.back() == BigCount(1);
        }
        const std::uint64_t low = std::min<std::uint64_t>(static_cast<std::uint64_t>(node.min_picks), n);
        const std::uint64_t high = std::min<std::uint64_t>(static_cast<std::uint64_t>(node.max_picks), n);
        if (low == 1 && high == 1) {
            BigCount sum;
            for (const BigCount& count : counts) {
                sum += count;
            }
            return sum;
        }
        if (all_one) {
            return BigCount::binomial_sum(n, low, high);
        }
        if (n * high > kMaxCountCells) {
            // Every option counts at least 1, so the binomial sum is a floor.
            const BigCount floor = BigCount::binomial_sum(n, low, high);
            if (!floor.saturated()) {
                fail(ErrorKind::TooLarge, too_complex_message(), node, root);
            }
            return floor;
        }
        // Elementary symmetric sums: ways[k] = the combinations of k options.
        std::vector<BigCount> ways(static_cast<std::size_t>(high) + 1);
        ways[0] = BigCount(1);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = std::min<std::size_t>(i + 1, high); k >= 1; --k) {
                ways[k] += ways[k - 1] * counts[i];
            }
        }
        BigCount sum;
        for (std::uint64_t k = low; k <= high; ++k) {
            sum += ways[static_cast<std::size_t>(k)];
        }
        return sum;
    }

    BigCount count_wildcard(const Node& node, const CountEnv& env, const Node* root, int depth)
    {
        const Resolved& entry = checked(node);
        const Node* outer = root != nullptr ? root : &node;
        BigCount sum;
        for (const int category : entry.categories) {
            const auto key = std::make_pair(category, static_cast<const void*>(env.get()));
            auto it = category_counts.find(key);
            if (it == category_counts.end()) {
                BigCount count;
                for (const std::unique_ptr<const Sequence>& value :
                     categories[static_cast<std::size_t>(category)].parsed) {
                    count += value && !value->empty() ? count_sequence(*value, env, outer, depth + 1) : BigCount(1);
                }
                // The entry keeps the settings alive, so their address is never reused for others.
                it = category_counts.emplace(key, std::make_pair(count, env)).first;
            }
            sum += it->second.first;
        }
        return sum;
    }

    static QString too_complex_message()
    {
        return t(u"組み合わせが複雑すぎて数えられません（{max} 手まで）"_s, {{u"max"_s, qlonglong(kMaxCountSteps)}});
    }

    static QString unset_message(const QString& name)
    {
        return t(u"変数 {name} が設定されていません"_s, {{u"name"_s, u"${"_s + name + u'}'}});
    }

    QString text;
    Sequence tree;
    const WildcardLibrary& library;
    QHash<QString, std::shared_ptr<const Resolved>> resolved;
    std::vector<CategoryData> categories;
    std::map<std::pair<int, const void*>, std::pair<BigCount, CountEnv>> category_counts;
    std::int64_t count_steps = 0;
};

namespace {

using State = PromptExpander::State;

// Reads a template as a machine with its own stack: random picks when it has
// a generator, else every combination one after the other, going back to the
// last choice that has another way to go. No recursion, so no template or
// library can exhaust the call stack.
class Walker {
public:
    Walker(State& state, const Sequence& sequence, Env env, const Node* root, Rng* rng, int depth) :
        state_(state), rng_(rng), depth_(depth)
    {
        if (depth_ > kMaxEvaluationDepth) {
            const Node nowhere;
            state_.fail(ErrorKind::TooLarge, State::too_complex_message(), root != nullptr ? *root : nowhere, root);
        }
        start_ = Frame{sequence.data(), sequence.data() + sequence.size(), std::move(env), root, nullptr};
    }

    // Room for a prompt of `size` characters, so appending does not grow it step by step.
    void reserve(qsizetype size) { out_.reserve(size); }

    // The next prompt into `prompt`; false when there is none left (a random
    // walker gives one).
    bool next(QString& prompt)
    {
        if (!started_) {
            started_ = true;
            stack_.push_back(start_);
        } else if (rng_ != nullptr || !go_back()) {
            return false;
        }
        steps_ = 0;
        run();
        prompt = out_;
        return true;
    }

private:
    struct Frame {
        const Node* at = nullptr;
        const Node* end = nullptr;
        Env env;
        // The template's wildcard this text came in through; null in the template itself.
        const Node* root = nullptr;
        // A variant whose joiner goes between two picks: the frame only writes it.
        const Node* joiner = nullptr;
    };

    // A construct with more than one way to go, and how to go on from it.
    struct Choice {
        enum class Kind { Variant, Wildcard, Fixed };
        Kind kind = Kind::Variant;
        const Node* node = nullptr;
        std::vector<Frame> stack;  // as it was right after the construct
        qsizetype out_length = 0;
        Env env;
        const Node* root = nullptr;
        // Variant: the options picked now, and the bounds of their number.
        std::vector<int> picks;
        std::size_t most = 0;
        // Wildcard: the value index.
        std::shared_ptr<const State::Resolved> entry;
        int index = 0;
        // Fixed: the walker of the value and its current result.
        std::unique_ptr<Walker> value;
        QString result;
    };

    static QString too_many_steps_message()
    {
        return t(u"展開の手順が多すぎます（{max} 手まで）"_s, {{u"max"_s, qlonglong(kMaxSteps)}});
    }

    static QString too_long_message()
    {
        return t(u"展開したプロンプトが長すぎます（{max} 文字まで）"_s, {{u"max"_s, qlonglong(kMaxPromptLength)}});
    }

    void append(const QString& text, const Node& node, const Node* root)
    {
        out_ += text;
        if (out_.size() > kMaxPromptLength) {
            state_.fail(ErrorKind::TooLarge, too_long_message(), node, root);
        }
    }

    void run()
    {
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.joiner != nullptr) {
                const Node& variant = *frame.joiner;
                const Node* root = frame.root;
                stack_.pop_back();
                append(variant.joiner, variant, root);
                continue;
            }
            if (frame.at == frame.end) {
                stack_.pop_back();
                continue;
            }
            const Node& node = *frame.at++;
            if (++steps_ > kMaxSteps) {
                state_.fail(ErrorKind::TooLarge, too_many_steps_message(), node, frame.root);
            }
            switch (node.kind) {
            case Node::Kind::Text:
                append(node.text, node, frame.root);
                break;
            case Node::Kind::Variant:
                variant(node);
                break;
            case Node::Kind::Wildcard:
                wildcard(node);
                break;
            case Node::Kind::SetVariable:
                set_variable(node);
                break;
            case Node::Kind::UseVariable:
                use_variable(node);
                break;
            }
        }
    }

    // --- the constructs (the frame that holds each is on top of the stack) ---

    void variant(const Node& node)
    {
        const Frame& here = stack_.back();
        const std::size_t n = node.options.size();
        const std::size_t fewest = std::min<std::size_t>(static_cast<std::size_t>(node.min_picks), n);
        const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(node.max_picks), n);
        if (rng_ != nullptr) {
            const std::size_t k = fewest == most ? most : fewest + below(*rng_, most - fewest + 1);
            std::vector<bool> taken(n, false);
            std::vector<int> picks;
            for (std::size_t i = 0; i < k; ++i) {
                picks.push_back(weighted_pick(*rng_, node.options, taken));
                taken[static_cast<std::size_t>(picks.back())] = true;
            }
            push_picks(node, picks, Env(here.env), here.root);
            return;
        }
        std::vector<int> picks;
        for (std::size_t i = 0; i < fewest; ++i) {
            picks.push_back(static_cast<int>(i));
        }
        // Only one set of options ({a}, {2$$a|b}): nothing to come back to.
        if (fewest == most && (most == 0 || most == n)) {
            push_picks(node, picks, Env(here.env), here.root);
            return;
        }
        Choice choice = make_choice(Choice::Kind::Variant, node);
        choice.most = most;
        choice.picks = std::move(picks);
        hold(std::move(choice));
        push_picks(node, choices_.back().picks, choices_.back().env, choices_.back().root);
    }

    void push_picks(const Node& node, const std::vector<int>& picks, const Env& env, const Node* root)
    {
        for (std::size_t j = picks.size(); j-- > 0;) {
            const Sequence& body = node.options[static_cast<std::size_t>(picks[j])].body;
            stack_.push_back(Frame{body.data(), body.data() + body.size(), env, root, nullptr});
            if (j > 0) {
                stack_.push_back(Frame{nullptr, nullptr, nullptr, root, &node});
            }
        }
    }

    void wildcard(const Node& node)
    {
        const Frame& here = stack_.back();
        const Node* root = here.root != nullptr ? here.root : &node;
        std::shared_ptr<const State::Resolved> entry = *state_.resolved.constFind(node.text);
        if (rng_ != nullptr) {
            const int index = static_cast<int>(below(*rng_, static_cast<std::uint64_t>(entry->total())));
            put_value(*entry, index, Env(here.env), root);
            return;
        }
        if (entry->total() == 1) {
            put_value(*entry, 0, Env(here.env), root);
            return;
        }
        Choice choice = make_choice(Choice::Kind::Wildcard, node);
        choice.root = root;
        choice.entry = std::move(entry);
        hold(std::move(choice));
        put_value(*choices_.back().entry, 0, choices_.back().env, root);
    }

    void put_value(const State::Resolved& entry, int index, const Env& env, const Node* root)
    {
        const auto [category, value] = state_.locate(entry, index);
        const std::unique_ptr<const Sequence>& parsed =
            state_.categories[static_cast<std::size_t>(category)].parsed[static_cast<std::size_t>(value)];
        if (parsed) {
            stack_.push_back(Frame{parsed->data(), parsed->data() + parsed->size(), env, root, nullptr});
        } else {
            append(state_.library.values(category)[value], *root, root);
        }
    }

    void set_variable(const Node& node)
    {
        Frame& here = stack_.back();
        if (!node.immediate) {
            here.env = bind_lazy(node, here.env, here.root);
            return;
        }
        auto value = std::make_unique<Walker>(state_, node.value, here.env, here.root, rng_, depth_ + 1);
        QString result;
        value->next(result);
        if (rng_ != nullptr) {
            here.env = bind_fixed(node.text, result, here.env);
            return;
        }
        Choice choice = make_choice(Choice::Kind::Fixed, node);
        choice.value = std::move(value);
        choice.result = std::move(result);
        hold(std::move(choice));
        stack_.back().env = bind_fixed(node.text, choices_.back().result, choices_.back().env);
    }

    void use_variable(const Node& node)
    {
        const Frame& here = stack_.back();
        const Binding* binding = find_binding(here.env, node.text);
        if (binding == nullptr) {
            if (!node.has_default) {
                state_.fail(ErrorKind::UnsetVariable, State::unset_message(node.text), node, here.root);
            }
            const Frame frame{node.value.data(), node.value.data() + node.value.size(), here.env, here.root, nullptr};
            stack_.push_back(frame);
        } else if (binding->fixed) {
            append(binding->result, node, here.root);
        } else {
            stack_.push_back(Frame{binding->value->data(), binding->value->data() + binding->value->size(),
                                   binding->scope, binding->root, nullptr});
        }
    }

    // --- going back to the last choice ---

    Choice make_choice(Choice::Kind kind, const Node& node)
    {
        Choice choice;
        choice.kind = kind;
        choice.node = &node;
        choice.stack = stack_;
        choice.out_length = out_.size();
        choice.env = stack_.back().env;
        choice.root = stack_.back().root;
        return choice;
    }

    // Keeps the choice to come back to; refuses once the choices of one
    // prompt hold too much.
    void hold(Choice choice)
    {
        held_frames_ += choice.stack.size();
        if (held_frames_ > kMaxHeldFrames) {
            state_.fail(ErrorKind::TooLarge, too_many_steps_message(), *choice.node, choice.root);
        }
        choices_.push_back(std::move(choice));
    }

    // The output back to its first `length` characters. The prompt just
    // handed out shares the text; the next one gets a buffer of its own,
    // made as large as that prompt at once instead of growing while it is
    // written.
    void cut_output(qsizetype length)
    {
        if (out_.isDetached()) {
            out_.truncate(length);
            return;
        }
        QString fresh;
        fresh.reserve(out_.size());
        fresh.append(QStringView(out_).left(length));
        out_ = std::move(fresh);
    }

    // Moves the last choice that has another way to its next one and sets
    // the machine up to go on from there; false when every way was taken.
    bool go_back()
    {
        while (!choices_.empty()) {
            Choice& choice = choices_.back();
            if (advance(choice)) {
                stack_ = choice.stack;
                cut_output(choice.out_length);
                switch (choice.kind) {
                case Choice::Kind::Variant:
                    push_picks(*choice.node, choice.picks, choice.env, choice.root);
                    break;
                case Choice::Kind::Wildcard:
                    put_value(*choice.entry, choice.index, choice.env, choice.root);
                    break;
                case Choice::Kind::Fixed:
                    stack_.back().env = bind_fixed(choice.node->text, choice.result, choice.env);
                    break;
                }
                return true;
            }
            held_frames_ -= choice.stack.size();
            choices_.pop_back();
        }
        return false;
    }

    bool advance(Choice& choice)
    {
        switch (choice.kind) {
        case Choice::Kind::Variant:
            return next_subset(choice.picks, choice.node->options.size(), choice.most);
        case Choice::Kind::Wildcard:
            return ++choice.index < choice.entry->total();
        case Choice::Kind::Fixed:
            return choice.value->next(choice.result);
        }
        return false;
    }

    // The next set of options in written order: the next subset of the same
    // size, else the first one of the next size up to `most`.
    static bool next_subset(std::vector<int>& picks, std::size_t n, std::size_t most)
    {
        const std::size_t k = picks.size();
        for (std::size_t i = k; i-- > 0;) {
            if (static_cast<std::size_t>(picks[i]) < n - k + i) {
                ++picks[i];
                for (std::size_t j = i + 1; j < k; ++j) {
                    picks[j] = picks[j - 1] + 1;
                }
                return true;
            }
        }
        if (k + 1 > most) {
            return false;
        }
        picks.resize(k + 1);
        for (std::size_t i = 0; i <= k; ++i) {
            picks[i] = static_cast<int>(i);
        }
        return true;
    }

    State& state_;
    Rng* rng_;
    int depth_;
    Frame start_;
    bool started_ = false;
    std::vector<Frame> stack_;
    std::vector<Choice> choices_;
    std::size_t held_frames_ = 0;
    QString out_;
    std::int64_t steps_ = 0;
};

}  // namespace

PromptExpander::PromptExpander(const QString& text, const WildcardLibrary& library) :
    state_(std::make_unique<State>(text, library))
{
}

PromptExpander::~PromptExpander() = default;

QString PromptExpander::random(std::uint64_t seed)
{
    return random(seed, 1).front();
}

QStringList PromptExpander::random(std::uint64_t seed, int count)
{
    QStringList prompts;
    prompts.reserve(std::max(count, 0));
    each_random(seed, count, [&](const QString& prompt) {
        prompts << prompt;
        return true;
    });
    return prompts;
}

void PromptExpander::each_random(std::uint64_t seed, int count, const std::function<bool(const QString& prompt)>& sink)
{
    Rng rng(seed);
    qsizetype last_size = 0;
    for (int i = 0; i < count; ++i) {
        Walker walker(*state_, state_->tree, nullptr, nullptr, &rng, 0);
        walker.reserve(last_size);
        QString prompt;
        walker.next(prompt);
        last_size = prompt.size();
        if (!sink(prompt)) {
            return;
        }
    }
}

void PromptExpander::each_combination(const std::function<bool(const QString& prompt)>& sink)
{
    Walker walker(*state_, state_->tree, nullptr, nullptr, nullptr, 0);
    QString prompt;
    while (walker.next(prompt) && sink(prompt)) { }
}

QStringList PromptExpander::combinations(int limit)
{
    QStringList prompts;
    if (limit <= 0) {
        return prompts;
    }
    each_combination([&](const QString& prompt) {
        prompts << prompt;
        return prompts.size() < limit;
    });
    return prompts;
}

BigCount PromptExpander::total()
{
    state_->count_steps = 0;
    return state_->tree.empty() ? BigCount(1) : state_->count_sequence(state_->tree, nullptr, nullptr, 0);
}

std::uint64_t random_seed()
{
    return QRandomGenerator::global()->generate();
}

QString expand_once(const QString& text, const DataStore& store, std::uint64_t seed)
{
    const WildcardLibrary library(store);
    PromptExpander expander(text, library);
    return expander.random(seed);
}

std::vector<Problem> find_problems(const QString& text, const WildcardLibrary& library)
{
    std::vector<Problem> problems;
    Sequence tree;
    try {
        tree = parse_template(text);
    } catch (const PromptError& error) {
        problems.push_back({error.position(), error.length(), error.message()});
        return problems;
    }
    for (const Node* node : wildcards_in(tree)) {
        const Lookup lookup = library.find(node->text);
        QString message;
        if (lookup.status == Lookup::Status::Unknown) {
            message = unknown_message(node->text);
        } else if (lookup.status == Lookup::Status::Ambiguous) {
            message = ambiguous_message(node->text, paths_of(library, lookup.categories));
        } else if (std::all_of(lookup.categories.begin(), lookup.categories.end(),
                               [&](int category) { return library.values(category).isEmpty(); })) {
            message = empty_message(node->text);
        } else {
            continue;
        }
        problems.push_back({node->position, node->length, message});
    }
    return problems;
}

QString count_text(const BigCount& count)
{
    const QString digits = count.digits();
    if (digits.size() <= 15) {
        return digits;
    }
    return digits.left(1) + u'.' + digits.mid(1, 2) + u"×10^"_s + QString::number(digits.size() - 1);
}

}  // namespace sorvane::prompts
