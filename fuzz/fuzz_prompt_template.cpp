// Templates with variants, picks, weights, variables and wildcards, read and
// expanded against a small library that holds the awkward cases: a wildcard
// that comes back to itself, one through another, a long chain, values that
// are templates themselves, an empty category and names the export writes
// differently. The text is read once as UTF-8 and once as raw UTF-16.
//
// Whatever the text, reading and expanding end with prompts or a PromptError
// that marks a place inside the text; prompts stay within the length limit;
// the same seed gives the same prompt; and where every combination could be
// listed, their number is the count and a random prompt is one of them.
#include "fuzz_check.h"
#include "library/data_store.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using sorvane::fuzz::require;
namespace prompts = sorvane::prompts;

namespace {

constexpr int kListed = 5;

sorvane::CategorySeed category(const std::string& name, const std::vector<std::string>& prompts,
                               std::vector<sorvane::CategorySeed> children = {})
{
    sorvane::CategorySeed seed;
    seed.name = name;
    for (const std::string& prompt : prompts) {
        seed.items.push_back({prompt, prompt, {}});
    }
    seed.children = std::move(children);
    return seed;
}

// The library, made once for the whole run.
struct Library {
    Library()
    {
        store = std::make_unique<sorvane::DataStore>(dir.filePath(QStringLiteral("prompts.json")));
        std::vector<sorvane::CategorySeed> chain;
        for (int i = 0; i < 70; ++i) {
            chain.push_back(category("c" + std::to_string(i), {"__c" + std::to_string(i + 1) + "__", "x"}));
        }
        chain.push_back(category("c70", {"end"}));
        const std::vector<sorvane::CategorySeed> top{
            category("Animals", {}, {category("cats", {"tabby", "{black|white} cat"}), category("big cats", {"lion"})}),
            category("Colors", {"red", "blue", "${tone:light} green"}),
            category("Loop", {}, {category("a", {"__Loop/b__"}), category("b", {"{x|__Loop/a__}"})}),
            category("Self", {"__Self__"}),
            category("Empty", {" "}),
            category("Twice", {"__Colors____Colors__", "{__cats__|0::__Colors__|z}"}),
            category("Chain", {}, std::move(chain)),
            category("x/y", {"slash"}),
        };
        for (const sorvane::CategorySeed& seed : top) {
            store->_insert_category_tree(seed);
        }
        wildcards = std::make_unique<prompts::WildcardLibrary>(*store);
    }

    QTemporaryDir dir;
    std::unique_ptr<sorvane::DataStore> store;
    std::unique_ptr<prompts::WildcardLibrary> wildcards;
};

const prompts::WildcardLibrary& library()
{
    static const Library instance;
    return *instance.wildcards;
}

void check_error(const prompts::PromptError& error, const QString& text)
{
    require(!error.message().isEmpty(), "an error without a message");
    require(error.position() >= 0 && error.length() >= 0, "an error at a negative place");
    require(error.position() + error.length() <= text.size(), "an error marks a place past the text");
}

void check_prompt(const QString& prompt)
{
    require(prompt.size() <= prompts::kMaxPromptLength, "a prompt longer than the limit");
}

void check_text(const QString& text)
{
    for (const prompts::Problem& problem : prompts::find_problems(text, library())) {
        require(problem.position >= 0 && problem.position + problem.length <= text.size(),
                "a problem marks a place past the text");
    }
    std::unique_ptr<prompts::PromptExpander> expander;
    try {
        expander = std::make_unique<prompts::PromptExpander>(text, library());
    } catch (const prompts::PromptError& error) {
        check_error(error, text);
        return;
    }
    QString first;
    try {
        first = expander->random(7);
        check_prompt(first);
        require(expander->random(7) == first, "the same seed gave another prompt");
    } catch (const prompts::PromptError& error) {
        check_error(error, text);
        return;
    }
    QStringList listed;
    try {
        listed = expander->combinations(kListed);
    } catch (const prompts::PromptError& error) {
        check_error(error, text);
        return;
    }
    for (const QString& prompt : listed) {
        check_prompt(prompt);
    }
    require(!listed.isEmpty(), "no combination at all");
    prompts::BigCount total;
    try {
        total = expander->total();
    } catch (const prompts::PromptError& error) {
        check_error(error, text);
        return;
    }
    if (total.exceeds(kListed - 1)) {
        require(listed.size() == kListed, "fewer combinations listed than counted");
        return;
    }
    require(static_cast<std::uint64_t>(listed.size()) == total.to_u64(), "the count differs from the listing");
    // Several picks come in random order at random, in written order in the
    // listing; with one pick at a time a random prompt is one of the listed.
    if (!text.contains(QStringLiteral("$$"))) {
        require(QSet<QString>(listed.begin(), listed.end()).contains(first), "a random prompt is not a combination");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_text(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    QString utf16(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, (size / 2) * 2);
    check_text(utf16);
    return 0;
}
