// The reader of the tag index's cache file with arbitrary bytes, as a
// made-up file could hold them: the checksum in the header is made right
// first, so that the bytes reach the checks of the arrays behind it. Whatever
// it is given, the reader refuses it or gives an index whose lookups stay
// inside its arrays, and which writes a cache that reads back the same.
#include "fuzz_check.h"

#include "completion/completion.h"
#include "completion/tag_fold.h"
#include "completion/tag_index_cache.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using sorvane::fuzz::require;
namespace tc = sorvane::completion;

namespace {

// The lists the seeds were made from, as the cache is keyed by.
const std::string_view kSources("fuzz.csv\0" "1\0" "1\0", 13);

const char* const kQueries[] = {"a", "ta", "tag", "tag 1", "t", "猫", "猫耳", "école", "σ", "zz", ":)"};

// Every lookup and every tag of the index, read whole; what they give as text.
std::string answers(const tc::TagIndex& index)
{
    std::string seen;
    for (const char* query : kQueries) {
        for (const tc::TagHit& hit : index.lookup(tc::fold_key(std::string_view(query)))) {
            require(hit.tag < index.tags().size(), "a hit names a tag the index does not have");
            require(hit.key < index.key_count(), "a hit names a key the index does not have");
            seen += index.key_text(hit.key);
            seen += '\n';
        }
        for (const tc::Completion& offer : tc::complete(QString::fromUtf8(query), &index, nullptr)) {
            seen += offer.text.toStdString() + '|' + offer.alias.toStdString() + '\n';
        }
    }
    for (const tc::TagRecord& record : index.tags()) {
        seen += record.name;
        seen += record.aliases;
        seen += record.note;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An 8-byte aligned copy, as a file is read, with a right checksum.
    auto words = std::make_shared<std::vector<std::uint64_t>>(size / 8 + 1);
    char* bytes = reinterpret_cast<char*>(words->data());
    if (size > 0) {
        std::memcpy(bytes, data, size);
    }
    const std::string_view file(bytes, size);
    if (size >= 24) {
        const std::uint64_t sum = tc::tag_cache_checksum(file);
        std::memcpy(bytes + 16, &sum, sizeof sum);
    }
    const std::shared_ptr<const tc::TagIndex> index = tc::read_tag_cache(file, kSources, words);
    if (index == nullptr) {
        return 0;
    }
    const std::string seen = answers(*index);
    const QByteArray written = tc::tag_cache_bytes(*index, kSources);
    auto again_words = std::make_shared<std::vector<std::uint64_t>>(static_cast<std::size_t>(written.size()) / 8 + 1);
    std::memcpy(again_words->data(), written.constData(), static_cast<std::size_t>(written.size()));
    const std::string_view again_file(reinterpret_cast<const char*>(again_words->data()),
                                      static_cast<std::size_t>(written.size()));
    const std::shared_ptr<const tc::TagIndex> again = tc::read_tag_cache(again_file, kSources, again_words);
    require(again != nullptr, "a cache written from a read index does not read back");
    require(answers(*again) == seen, "a cache written from a read index answers otherwise");
    require(again->problems() == index->problems(), "a cache written from a read index has other problems");
    return 0;
}
