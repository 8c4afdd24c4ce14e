// `sorvane image-info FILE…`: the generation data embedded in images, one
// JSON object a line; why a file has none, when a text block could not be
// read, on the error stream.
#include "cli/cli.h"
#include "cli/cli_internal.h"
#include "library/json_io.h"
#include "metadata/generation_data.h"

using namespace Qt::Literals::StringLiterals;

namespace sorvane::cli {

namespace {

void append_member(std::string& line, std::string_view key, const QString& value, bool null_when_empty)
{
    line += line.size() > 1 ? ", " : "";
    json::write_string(key, line);
    line += ": ";
    if (null_when_empty && value.isEmpty()) {
        line += "null";
    } else {
        json::write_string(value.toStdString(), line);
    }
}

// {"file": …, "tool": … or null, "prompt": …, "negative": …, "settings": …}
QString info_line(const QString& file, const metadata::GenerationData& data)
{
    std::string line = "{";
    append_member(line, "file", file, false);
    append_member(line, "tool", data.tool, true);
    append_member(line, "prompt", data.prompt, false);
    append_member(line, "negative", data.negative, false);
    append_member(line, "settings", data.settings, false);
    line += '}';
    return QString::fromStdString(line);
}

}  // namespace

int image_info_command(const Arguments& args, QTextStream& out, QTextStream& err)
{
    int code = EXIT_OK;
    for (const QString& file : args.positional) {
        const metadata::ReadResult result = metadata::read_generation_data(file);
        if (result.status == metadata::ReadStatus::Unreadable) {
            err << file << u": "_s << result.message << '\n';
            code = EXIT_BAD_INPUT;
            continue;
        }
        out << info_line(file, result.data) << '\n';
        out.flush();
        // A readable image without data says why, when a text block could not be read.
        for (const QString& reason : result.message.split(u'\n', Qt::SkipEmptyParts)) {
            err << file << u": "_s << reason << '\n';
        }
    }
    return code;
}

}  // namespace sorvane::cli
