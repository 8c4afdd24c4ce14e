// Merging versions of the library. The first four bytes seed one round of the
// random model of two machines editing one library (every rule of the merge
// must hold); the rest, cut at \x1e into a base, our and their version, is
// merged as it stands: odd shapes and hostile values must never crash it.
#include "fuzz_check.h"
#include "merge_model.h"

#include "library/json_io.h"
#include "library/library_merge.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

using sorvane::fuzz::require;
namespace json = sorvane::json;

namespace {

std::optional<json::Value> parse_part(std::string_view text)
{
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    std::uint32_t seed = 0;
    std::memcpy(&seed, data, sizeof seed);
    const QString failure = merge_model::run_rounds(seed, 1);
    require(failure.isEmpty(), qPrintable(failure));

    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; parts.size() < 3;) {
        const std::size_t end = rest.find('\x1e', start);
        parts.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    while (parts.size() < 3) {
        parts.emplace_back();
    }
    const std::optional<json::Value> base = parse_part(parts[0]);
    const json::Value ours = parse_part(parts[1]).value_or(json::make_object());
    const json::Value theirs = parse_part(parts[2]).value_or(json::make_object());
    const sorvane::MergeResult merged = sorvane::merge_libraries(base ? &*base : nullptr, ours, theirs);
    require(merged.root.is_object(), "the merge gives a top-level object");
    require(merged.root.as_object().find("categories") != nullptr, "the merge gives categories");
    sorvane::merge_summary_text(merged.summary);
    return 0;
}
