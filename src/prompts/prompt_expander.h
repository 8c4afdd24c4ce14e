#pragma once

#include "prompts/big_count.h"
#include "prompts/prompt_error.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane {
class DataStore;
}

// Expanding a template (prompt_syntax.h) with the library as its wildcards:
// prompts picked at random with a seed, every combination in a fixed order,
// and how many combinations there are. The window's Try command and
// `sorvane expand` both go through here.
namespace sorvane::prompts {

class WildcardLibrary;

// Limits that keep a hostile template or library from hanging or exhausting
// the program; reaching one is a PromptError.
inline constexpr qsizetype kMaxPromptLength = 100'000;  // characters of one prompt
inline constexpr int kMaxWildcardDepth = 64;  // wildcards within wildcards
inline constexpr std::int64_t kMaxSteps = 1'000'000;  // constructs read for one prompt

class PromptExpander {
public:
    // Reads the template and checks every wildcard it can reach, at any depth:
    // unknown, ambiguous or empty ones and wildcards that come back to
    // themselves are refused here, whatever a random pick would meet. Throws
    // PromptError. `library` must outlive the expander.
    PromptExpander(const QString& text, const WildcardLibrary& library);
    ~PromptExpander();
    PromptExpander(const PromptExpander&) = delete;
    PromptExpander& operator=(const PromptExpander&) = delete;

    // `count` prompts picked at random, one after the other from one
    // generator seeded with `seed`: asking for more keeps the first ones. The
    // same seed, template and library give the same prompts on every
    // machine: the generator is std::mt19937_64 and the picks are made from
    // its raw output by our own arithmetic. Each prompt is handed to `sink`
    // until it returns false.
    void each_random(std::uint64_t seed, int count, const std::function<bool(const QString& prompt)>& sink);
    QStringList random(std::uint64_t seed, int count);
    // The first prompt of random(seed, count).
    QString random(std::uint64_t seed);

    // Every combination in a fixed order: the first construct varies slowest,
    // options in written order, several picks as subsets in written order,
    // wildcard values in library order; weights play no part. Each prompt is
    // handed to `sink` until it returns false or all are listed.
    void each_combination(const std::function<bool(const QString& prompt)>& sink);
    // The first `limit` combinations.
    QStringList combinations(int limit);
    // How many combinations there are, counted without listing them.
    BigCount total();

    // The parsed template, its wildcards and caches; defined and used in the
    // implementation only.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// A seed for a fresh random pick, below 2^32 so it stays short to show and type.
std::uint64_t random_seed();

// One random expansion of `text` with the library of `store`, as Ctrl+Shift+C
// in a tray copies it. Throws PromptError.
QString expand_once(const QString& text, const DataStore& store, std::uint64_t seed = random_seed());

// A place in a template that refers to something that is not there: a
// syntax error, or a wildcard that is unknown, ambiguous or empty. Only the
// template's own text is looked at, not the prompts its wildcards bring in,
// so it is cheap enough to run on every keystroke.
struct Problem {
    qsizetype position = 0;
    qsizetype length = 0;
    QString message;
};
std::vector<Problem> find_problems(const QString& text, const WildcardLibrary& library);

// A count as the window shows it: every digit up to 15 of them, else
// "1.23×10^45"; the caller adds "or more" when the count is saturated.
QString count_text(const BigCount& count);

}  // namespace sorvane::prompts
