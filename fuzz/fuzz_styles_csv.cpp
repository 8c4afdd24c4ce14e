// The styles.csv reader with arbitrary bytes. Whatever it is given, it either
// reports one problem on a line that exists, or reads styles that the writer
// turns into a sheet which reads back to the very same styles.
#include "fuzz_check.h"

#include "interchange/import_text.h"
#include "interchange/read_context.h"
#include "interchange/styles_csv.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using sorvane::fuzz::require;
namespace ix = sorvane::interchange;

namespace {

const QString kPath = QStringLiteral("fuzz.csv");

// Reads CSV bytes as a file would be read; the plan holds the styles or the problem.
ix::ImportPlan read_bytes(std::string_view bytes)
{
    ix::ImportPlan plan;
    ix::ReadContext context(plan);
    if (const std::optional<QString> text = ix::decode_utf8(bytes, kPath, plan.problems)) {
        ix::read_styles_csv_text(*text, kPath, plan.root, context);
    }
    return plan;
}

int line_count(std::string_view bytes)
{
    int lines = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        lines += bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ix::ImportPlan plan = read_bytes(bytes);
    if (!plan.problems.empty()) {
        require(plan.problems.size() == 1, "a bad sheet gives more than one problem");
        require(plan.problems[0].line >= 1 && plan.problems[0].line <= line_count(bytes),
                "a problem names a line the sheet does not have");
        require(plan.root.items.empty(), "a bad sheet still gives styles");
        return 0;
    }
    const std::string written = ix::styles_csv_text(plan.root.items);
    const ix::ImportPlan again = read_bytes(written);
    require(again.problems.empty(), "a written sheet does not read back");
    require(again.root.items == plan.root.items, "a written sheet reads back to other styles");
    return 0;
}
