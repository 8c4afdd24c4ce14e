/*
 * Turns JSON text into Value trees and back. Reading always ends in parse_padded, which gets a
 * padded buffer from parse or read_and_parse, skips a leading kBom, and parses with simdjson under
 * a depth limit of MAX_DEPTH. It then maps any error code to a ParseError and converts the DOM
 * recursively into Value, Array and Object. Writing walks a Value with emit_value into an Emitter,
 * which writes unchecked into space it reserves in the caller's string and, given a Flush, hands
 * the text over in pieces of about kChunk bytes. Numbers go through number_text, and doubles
 * follow double_text's fixed-or-exponent rule.
 */
#include "library/json_io.h"

#include <simdjson.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Value convert(simdjson::dom::element element);

// Children are converted in order, so element order and nesting match the text; recursion is
// bounded by the MAX_DEPTH the parser already enforced.
Value convert_array(simdjson::dom::array array)
{
    Array out;
    out.reserve(array.size());
    for (simdjson::dom::element child : array) {
        out.push_back(convert(child));
    }
    return Value(std::move(out));
}

Value convert_object(simdjson::dom::object object)
{
    Object out;
    out.reserve(object.size());
    for (simdjson::dom::key_value_pair field : object) {
        // A repeated key keeps its first place and takes the last value.
        out.set(field.key, convert(field.value));
    }
    return Value(std::move(out));
}

Value convert(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    // The type is read first, so each value_unsafe call asks only for the kind the element holds.
    // Integers in the int64 range stay INT64, larger positive ones arrive as UINT64 and the rest
    // as DOUBLE, and Value keeps the three as distinct kinds.
    switch (element.type()) {
    case element_type::ARRAY:
        return convert_array(element.get_array().value_unsafe());
    case element_type::OBJECT:
        return convert_object(element.get_object().value_unsafe());
    case element_type::INT64:
        return Value::integer(element.get_int64().value_unsafe());
    case element_type::UINT64:
        return Value::unsigned_integer(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Value::number(element.get_double().value_unsafe());
    case element_type::STRING:
        return Value(element.get_string().value_unsafe());
    case element_type::BOOL:
        return Value::boolean(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        return Value();
    }
    // Reached only for an element kind not listed above; it becomes null.
    return Value();
}

// Codes not listed become JSONDecodeError with simdjson's own message; allocation and capacity
// failures are reported with the kind MemoryError instead.
ParseError error_for(simdjson::error_code code)
{
    switch (code) {
    case simdjson::UTF8_ERROR:
        return ParseError("UnicodeDecodeError", "the file is not valid UTF-8 text");
    case simdjson::DEPTH_ERROR:
        return ParseError("JSONDecodeError",
                          "nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
    case simdjson::EMPTY:
        return ParseError("JSONDecodeError", "Expecting value: the file is empty");
    case simdjson::MEMALLOC:
    case simdjson::CAPACITY:
        return ParseError("MemoryError", simdjson::error_message(code));
    default:
        return ParseError("JSONDecodeError", simdjson::error_message(code));
    }
}


// Python-style float text: shortest round trip; fixed notation when the
// decimal exponent is in [-4, 16), otherwise d.ddde+XX.
std::string double_text(double d)
{
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    char buf[64];
    // Scientific to_chars without a precision gives the shortest digits that read back to d, e.g.
    // 123.5 gives 1.235e+02; mantissa digits and exponent are then rearranged below.
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const std::size_t epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exponent = std::stoi(sci.substr(epos + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    std::string out = negative ? "-" : "";
    // Fixed notation: 123.5 has exponent 2, digits 1235 and int_len 3, giving 123.5. 100.0 arrives
    // as 1e+02 with digits 1 and is padded to 100.0. 0.0001 arrives as 1e-04 and becomes 0. plus
    // three zeros plus 1. Zero has exponent 0 and becomes 0.0, negative zero -0.0.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }
    // Outside that range 1e16 gives 1e+16 and 1.5e-5 gives 1.5e-05: a single digit drops the
    // point, and the exponent always has a sign and at least two digits.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
    return out;
}

}  // namespace

ParseError::ParseError(std::string kind, const std::string& message)
    : std::runtime_error(message), kind_(std::move(kind))
{
}

namespace {

// Asks for transparent huge pages for the whole pages of a large buffer
// that is about to be filled: a large file touches a lot of fresh memory,
// and on virtual machines ordinary page faults then cost more than parsing.
void prefer_huge_pages(const void* data, std::size_t size)
{
    // Only whole 4096-byte pages inside the buffer are advised: begin rounds the start up and end
    // rounds the end down, so a buffer at 0x10000100 is advised from 0x10001000. Buffers under 4
    // MiB are skipped, and the result of madvise is not checked.
    constexpr std::uintptr_t kPage = 4096;
    if (size < (std::size_t{4} << 20)) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

Value parse_padded(const char* data, std::size_t size)
{
    // substr keeps a text shorter than kBom from being read past its end; a matching prefix is
    // dropped before parsing.
    if (std::string_view(data, size).substr(0, kBom.size()) == kBom) {
        data += kBom.size();
        size -= kBom.size();
    }
    simdjson::dom::parser parser;
    // Allocating with MAX_DEPTH makes deeper nesting fail as DEPTH_ERROR; the capacity is at least
    // 64 bytes, even for an empty text.
    const std::size_t capacity = std::max<std::size_t>(size, 64);
    simdjson::error_code code = parser.allocate(capacity, MAX_DEPTH);
    if (code == simdjson::SUCCESS) {
        // The parser's own buffers, each at least as large as given here.
        prefer_huge_pages(parser.doc.tape.get(), capacity * sizeof(std::uint64_t));
        prefer_huge_pages(parser.doc.string_buf.get(), capacity);
        prefer_huge_pages(parser.implementation->structural_indexes.get(), capacity * sizeof(std::uint32_t));
    }
    simdjson::dom::element root;
    if (code == simdjson::SUCCESS) {
        // The false argument makes simdjson read the buffer in place without copying it, so the
        // library's padding after size must be readable: parse supplies a padded_string, and
        // read_and_parse supplies a padded buffer with a zeroed tail.
        code = parser.parse(data, size, false).get(root);
    }
    if (code != simdjson::SUCCESS) {
        // A failed allocation and a failed parse leave the same way, as a ParseError.
        throw error_for(code);
    }
    return convert(root);
}

[[noreturn]] void throw_os_error(const QString& path, int error)
{
    // The message has the form [Errno N] text: 'path', with the system text decoded from the local
    // 8-bit encoding.
    throw ParseError("OSError", QStringLiteral("[Errno %1] %2: '%3'")
                                    .arg(error)
                                    .arg(QString::fromLocal8Bit(std::strerror(error)), path)
                                    .toStdString());
}

}  // namespace

Value parse(std::string_view text)
{
    // padded_string copies the text into a buffer with padding after it, as parse_padded's
    // in-place parse needs.
    const simdjson::padded_string padded(text);
    return parse_padded(padded.data(), padded.size());
}

namespace {

Value read_and_parse(const QString& path, FileStamp& stamp, bool with_hash)
{
    // Every error path below closes the descriptor before throwing; O_CLOEXEC keeps it out of
    // child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_os_error(path, errno);
    }
    struct stat info {};
    // fstat on the open descriptor describes the file the bytes come from. A directory opens
    // read-only without error, so it is rejected here as EISDIR; when fstat fails, info stays
    // zeroed and errno is reported.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw_os_error(path, error);
    }
    // Read straight into simdjson's padded buffer; grow when the file grows meanwhile.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    // The extra byte lets an unchanged file be read without growing: after st_size bytes, size is
    // still below capacity and the next read returns 0. An empty file gets capacity 1, reads
    // nothing and fails later as an empty document.
    simdjson::padded_string buffer(capacity);
    prefer_huge_pages(buffer.data(), capacity);
    std::size_t size = 0;
    while (true) {
        // Reached only when the file grew after fstat; the buffer doubles, e.g. from 101 to 202
        // bytes, keeping what was read.
        if (size == capacity) {
            simdjson::padded_string larger(capacity * 2);
            std::memcpy(larger.data(), buffer.data(), size);
            buffer = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, buffer.data() + size, capacity - size);
        if (n < 0) {
            // A read interrupted by a signal is retried; any other failure closes the file and
            // throws with that errno.
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw_os_error(path, error);
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The stamp's size is the byte count actually read, which differs from st_size if the file
    // changed during the read; the modification time is combined into nanoseconds.
    stamp = FileStamp{};
    stamp.exists = true;
    stamp.size = static_cast<std::int64_t>(size);
    stamp.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    if (with_hash) {
        ContentHasher hasher;
        hasher.add(std::string_view(buffer.data(), size));
        stamp.hash = hasher.value();
    }
    // The bytes between the text and capacity are zeroed before the parser reads past size.
    std::memset(buffer.data() + size, 0, capacity - size);
    return parse_padded(buffer.data(), size);
}

}  // namespace

Value parse_file(const QString& path)
{
    // This overload discards the stamp and takes no hash.
    FileStamp stamp;
    return read_and_parse(path, stamp, false);
}

Value parse_file(const QString& path, FileStamp& stamp)
{
    return read_and_parse(path, stamp, true);
}

namespace {

// The headroom an Emitter reserves, and the fill at which a flushing Emitter hands its text over.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// True when one of the eight bytes needs an escape: below 0x20, '"' or '\\'.
// Bytes of multi-byte UTF-8 characters (0x80 and up) never match.
bool word_needs_escape(std::uint64_t w)
{
    // Subtracting a constant from every byte sets the high bit of a byte that was below it, and &
    // ~w drops bytes whose high bit was already set. XOR with a repeated character turns equal
    // bytes into zero, which the same test with 1 then finds.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    const std::uint64_t q = w ^ (ones * '"');
    const std::uint64_t quote = (q - ones) & ~q & highs;
    const std::uint64_t b = w ^ (ones * '\\');
    const std::uint64_t backslash = (b - ones) & ~b & highs;
    return (below_space | quote | backslash) != 0;
}

// Output buffer with unchecked writes into space reserved beforehand. With a
// flush it is a fixed window handed over whenever it fills; without one it grows.
class Emitter {
public:
    // size_ starts at the current length, so what out already holds is kept and, with a flush,
    // goes out in the first piece. out is resized past its length so that writes land in real
    // bytes, and its length is right again only once the destructor trims it.
    Emitter(std::string& out, const Flush* flush) : out_(out), flush_(flush), size_(out.size())
    {
        out_.resize(std::max(out_.capacity(), size_ + kChunk));
    }
    ~Emitter() { out_.resize(size_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // Room for at least `n` more bytes.
    char* room(std::size_t n)
    {
        // The pointer holds only until the next call that may make room, because growing
        // reallocates and a flush reuses the buffer from its start.
        if (size_ + n > out_.size()) {
            make_room(n);
        }
        return out_.data() + size_;
    }
    void advance(std::size_t n) { size_ += n; }
    void put(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    void put(char c)
    {
        *room(1) = c;
        ++size_;
    }
    void indent(int level)
    {
        const auto n = static_cast<std::size_t>(level) * 2;
        std::memset(room(n), ' ', n);
        size_ += n;
    }
    // Hands over what is written once a chunk is full; called between values.
    void maybe_flush()
    {
        // Flushing only at value boundaries means a piece can run past kChunk by up to one value;
        // writing then restarts at the start of out.
        if (flush_ != nullptr && size_ >= kChunk) {
            (*flush_)(std::string_view(out_.data(), size_));
            size_ = 0;
        }
    }

private:
    void make_room(std::size_t n)
    {
        // With a flush, the written bytes are handed over first and the window is reused, so only
        // one request larger than the window makes it grow; without a flush it at least doubles.
        if (flush_ != nullptr && size_ > 0) {
            (*flush_)(std::string_view(out_.data(), size_));
            size_ = 0;
        }
        if (size_ + n > out_.size()) {
            out_.resize(std::max(out_.size() * 2, size_ + n + kChunk));
        }
    }

    std::string& out_;
    const Flush* flush_;
    std::size_t size_;
};

void emit_string(std::string_view text, Emitter& out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Every byte takes at most six ("\\u00xx"), plus the two quotes.
    char* const begin = out.room(text.size() * 6 + 2);
    char* w = begin;
    *w++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Copy eight plain bytes at a time; most text has nothing to escape.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // A word with any byte to escape drops to the byte-by-byte path for one byte only; the
            // next turn tries a whole word again.
            if (!word_needs_escape(word)) {
                std::memcpy(w, p, 8);
                w += 8;
                p += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(*p++);
        // Bytes 0x80 and up pass unchanged, so UTF-8 text is written as itself.
        if (c >= 0x20 && c != '"' && c != '\\') {
            *w++ = static_cast<char>(c);
            continue;
        }
        *w++ = '\\';
        switch (c) {
        case '"':
            *w++ = '"';
            break;
        case '\\':
            *w++ = '\\';
            break;
        case '\n':
            *w++ = 'n';
            break;
        case '\r':
            *w++ = 'r';
            break;
        case '\t':
            *w++ = 't';
            break;
        case '\b':
            *w++ = 'b';
            break;
        case '\f':
            *w++ = 'f';
            break;
        default:
            *w++ = 'u';
            *w++ = '0';
            *w++ = '0';
            *w++ = kHex[c >> 4];
            *w++ = kHex[c & 0xF];
            break;
        }
    }
    *w++ = '"';
    // The worst case was reserved up front; only the bytes actually written are counted.
    out.advance(static_cast<std::size_t>(w - begin));
}

// indent is the level of value itself: members go on lines two spaces per level deeper and the
// closing bracket returns to indent. {"a":[1]} at level 0 becomes {, then "a": [ after two spaces,
// 1 after four, ] after two, then }.
void emit_value(const Value& value, Emitter& out, int indent)
{
    switch (value.type()) {
    case Value::Type::Null:
        out.put("null");
        return;
    case Value::Type::Bool:
        out.put(value.as_bool() ? std::string_view("true") : std::string_view("false"));
        return;
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
        out.put(number_text(value));
        return;
    case Value::Type::String:
        emit_string(value.as_string(), out);
        return;
    case Value::Type::Array: {
        const Array& array = value.as_array();
        // Empty containers stay on one line as [] or {}.
        if (array.empty()) {
            out.put("[]");
            return;
        }
        out.put("[\n");
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i > 0) {
                out.put(",\n");
            }
            out.indent(indent + 1);
            emit_value(array[i], out, indent + 1);
            out.maybe_flush();
        }
        out.put('\n');
        out.indent(indent);
        out.put(']');
        return;
    }
    case Value::Type::Object: {
        const Object& object = value.as_object();
        if (object.empty()) {
            out.put("{}");
            return;
        }
        out.put("{\n");
        bool first = true;
        // Members come out in stored order, with keys escaped like any string.
        for (const auto& [key, member] : object) {
            if (!first) {
                out.put(",\n");
            }
            first = false;
            out.indent(indent + 1);
            emit_string(key, out);
            out.put(": ");
            emit_value(member, out, indent + 1);
            out.maybe_flush();
        }
        out.put('\n');
        out.indent(indent);
        out.put('}');
        return;
    }
    }
}

}  // namespace

// With no flush the emitter grows out, and the literal is appended after what out already holds.
void write_string(std::string_view text, std::string& out)
{
    Emitter emitter(out, nullptr);
    emit_string(text, emitter);
}

std::string number_text(const Value& value)
{
    // Every type but Int and UInt goes through double_text, so a non-number writes as 0.0.
    switch (value.type()) {
    case Value::Type::Int:
        return std::to_string(value.as_int());
    case Value::Type::UInt:
        return std::to_string(value.as_uint());
    default:
        return double_text(value.as_double());
    }
}

void write(const Value& value, std::string& out, int indent, const Flush* flush)
{
    // When this returns, the Emitter trims out to its unflushed length.
    Emitter emitter(out, flush);
    emit_value(value, emitter, indent);
}

std::string to_text(const Value& value)
{
    std::string out;
    write(value, out, 0);
    return out;
}

}  // namespace sorvane::json
