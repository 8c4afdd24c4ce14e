#include "completion/tag_index_cache.h"

#include "library/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace sorvane::completion {

namespace {

constexpr char MAGIC[8] = {'S', 'V', 'T', 'A', 'G', 'I', 'D', 'X'};
// Raised whenever the layout of the index's arrays or of this file changes.
constexpr std::uint32_t VERSION = 2;
// Header: magic, version, section count, checksum of the whole file (its
// own eight bytes counted as zero).
constexpr std::size_t HEADER = 24;
constexpr std::size_t ALIGN = 8;
// The sources key and the problems come before the index's own sections.
constexpr std::size_t OWN_SECTIONS = 2;
constexpr std::size_t MAX_SECTIONS = 64;
// A cache file is read and summed this much at a time.
constexpr std::size_t READ_PIECE = 128 * 1024;

std::size_t aligned(std::size_t size)
{
    return (size + ALIGN - 1) / ALIGN * ALIGN;
}

template <class T>
T load(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <class T>
void store(QByteArray& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A checksum of eight interleaved running sums (each lane's words added
// up, and those sums added up again, so that a changed, lost or moved word
// changes it), which runs at the speed of memory and can be taken piece by
// piece while a file is read. It guards against damaged files, not against
// made-up ones: the index checks its arrays on its own.
class Checksum {
public:
    static constexpr std::size_t BLOCK = 64;

    // Adds bytes; every piece but the last is a whole number of blocks.
    void add(std::string_view bytes)
    {
        const char* at = bytes.data();
        std::size_t left = bytes.size();
        // Named locals, so that they stay in registers.
        std::uint64_t a0 = sums_[0], a1 = sums_[1], a2 = sums_[2], a3 = sums_[3];
        std::uint64_t b0 = sums_of_sums_[0], b1 = sums_of_sums_[1], b2 = sums_of_sums_[2], b3 = sums_of_sums_[3];
        for (; left >= BLOCK; left -= BLOCK, at += BLOCK) {
            for (std::size_t word = 0; word < BLOCK; word += 32) {
                a0 += load<std::uint64_t>(at + word);
                a1 += load<std::uint64_t>(at + word + 8);
                a2 += load<std::uint64_t>(at + word + 16);
                a3 += load<std::uint64_t>(at + word + 24);
                b0 += a0;
                b1 += a1;
                b2 += a2;
                b3 += a3;
            }
        }
        sums_[0] = a0, sums_[1] = a1, sums_[2] = a2, sums_[3] = a3;
        sums_of_sums_[0] = b0, sums_of_sums_[1] = b1, sums_of_sums_[2] = b2, sums_of_sums_[3] = b3;
        for (; left > 0; --left, ++at) {
            tail_ = (tail_ ^ static_cast<unsigned char>(*at)) * PRIME;
        }
        size_ += bytes.size();
    }

    // Adds the first piece of a cache file, its own checksum counted as zero.
    void add_head(std::string_view bytes)
    {
        char head[BLOCK] = {};
        const std::size_t size = std::min(bytes.size(), BLOCK);
        std::memcpy(head, bytes.data(), size);
        std::memset(head + 16, 0, std::min<std::size_t>(8, size > 16 ? size - 16 : 0));
        add({head, size});
        add(bytes.substr(size));
    }

    std::uint64_t value() const
    {
        std::uint64_t sum = tail_ ^ size_;
        for (std::size_t lane = 0; lane < LANES; ++lane) {
            sum = std::rotl((sum ^ sums_[lane]) * PRIME, 31);
            sum = std::rotl((sum ^ sums_of_sums_[lane]) * PRIME, 31);
        }
        return sum;
    }

private:
    static constexpr std::size_t LANES = 4;
    static constexpr std::uint64_t PRIME = 0x9E3779B97F4A7C15ULL;
    std::uint64_t sums_[LANES] = {};
    std::uint64_t sums_of_sums_[LANES] = {};
    std::uint64_t tail_ = 0;
    std::size_t size_ = 0;
};

QByteArray problems_bytes(const QStringList& problems)
{
    QByteArray bytes;
    for (const QString& problem : problems) {
        bytes += problem.toUtf8();
        bytes += '\0';
    }
    return bytes;
}

QStringList problems_of(std::string_view bytes)
{
    QStringList problems;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\0'), bytes.size());
        problems << QString::fromUtf8(bytes.data(), static_cast<qsizetype>(end));
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return problems;
}

// The sections of a cache file after its header, checked to lie inside it
// and after the section table; empty when the file is not one of ours.
std::vector<std::string_view> sections_of(std::string_view bytes)
{
    if (bytes.size() < HEADER || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0 ||
        load<std::uint32_t>(bytes.data() + 8) != VERSION) {
        return {};
    }
    const auto count = load<std::uint32_t>(bytes.data() + 12);
    const std::size_t data_start = HEADER + std::size_t{count} * 16;
    if (count < OWN_SECTIONS || count > MAX_SECTIONS || data_start > bytes.size()) {
        return {};
    }
    std::vector<std::string_view> sections;
    for (std::size_t i = 0; i < count; ++i) {
        const auto offset = load<std::uint64_t>(bytes.data() + HEADER + 16 * i);
        const auto size = load<std::uint64_t>(bytes.data() + HEADER + 16 * i + 8);
        if (offset < data_start || offset % ALIGN != 0 || offset > bytes.size() || size > bytes.size() - offset) {
            return {};
        }
        sections.push_back(bytes.substr(offset, size));
    }
    return sections;
}

// An 8-byte aligned buffer holding a whole file.
struct FileBuffer {
    std::unique_ptr<std::uint64_t[]> words;
    std::size_t size = 0;
    std::string_view bytes() const { return {reinterpret_cast<const char*>(words.get()), size}; }
};

// The index in a cache file's bytes whose checksum is `sum`, or null.
std::shared_ptr<const TagIndex> read_checked(std::string_view bytes, std::string_view sources, std::uint64_t sum,
                                             std::shared_ptr<const void> owner)
{
    const std::vector<std::string_view> sections = sections_of(bytes);
    if (sections.empty() || sections[0] != sources || sum != load<std::uint64_t>(bytes.data() + 16)) {
        return nullptr;
    }
    const std::vector<std::string_view> own(sections.begin() + OWN_SECTIONS, sections.end());
    return TagIndex::from_sections(own, problems_of(sections[1]), std::move(owner));
}

}  // namespace

QByteArray tag_sources_key(const QString& dir)
{
    QByteArray key;
    const QDir folder(dir);
    for (const QString& name : folder.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Readable, QDir::Name)) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder.filePath(name)).constData(), &info) != 0) {
            continue;
        }
        const long long mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
        key += name.toUtf8() + '\0' + QByteArray::number(static_cast<qlonglong>(info.st_size)) + '\0' +
               QByteArray::number(mtime_ns) + '\0';
    }
    return key;
}

std::uint64_t tag_cache_checksum(std::string_view bytes)
{
    if (bytes.size() < HEADER) {
        return 0;
    }
    Checksum sum;
    sum.add_head(bytes);
    return sum.value();
}

QByteArray tag_cache_bytes(const TagIndex& index, std::string_view sources)
{
    const QByteArray problems = problems_bytes(index.problems());
    std::vector<std::string_view> sections{sources, {problems.constData(), static_cast<std::size_t>(problems.size())}};
    for (const std::string_view section : index.sections()) {
        sections.push_back(section);
    }
    std::size_t size = HEADER + sections.size() * 16;
    for (const std::string_view section : sections) {
        size = aligned(size) + section.size();
    }
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    std::memcpy(bytes.data(), MAGIC, sizeof MAGIC);
    store(bytes, 8, VERSION);
    store(bytes, 12, static_cast<std::uint32_t>(sections.size()));
    std::size_t at = HEADER + sections.size() * 16;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        at = aligned(at);
        store(bytes, HEADER + 16 * i, static_cast<std::uint64_t>(at));
        store(bytes, HEADER + 16 * i + 8, static_cast<std::uint64_t>(sections[i].size()));
        if (!sections[i].empty()) {
            std::memcpy(bytes.data() + at, sections[i].data(), sections[i].size());
        }
        at += sections[i].size();
    }
    store(bytes, 16, tag_cache_checksum(std::string_view(bytes.constData(), size)));
    return bytes;
}

std::shared_ptr<const TagIndex> read_tag_cache(std::string_view bytes, std::string_view sources,
                                               std::shared_ptr<const void> owner)
{
    return read_checked(bytes, sources, tag_cache_checksum(bytes), std::move(owner));
}

std::shared_ptr<const TagIndex> read_tag_cache_file(const QString& path, std::string_view sources)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return nullptr;
    }
    const qint64 size = file.size();
    if (size < static_cast<qint64>(HEADER) || size > 16 * MAX_LIST_BYTES) {
        return nullptr;
    }
    auto buffer = std::make_shared<FileBuffer>();
    buffer->size = static_cast<std::size_t>(size);
    // Not zeroed first: the read fills it.
    buffer->words = std::make_unique_for_overwrite<std::uint64_t[]>(aligned(buffer->size) / ALIGN);
    // Read in pieces that stay in the processor's cache while summed.
    char* bytes = reinterpret_cast<char*>(buffer->words.get());
    Checksum sum;
    for (std::size_t at = 0; at < buffer->size;) {
        const std::size_t piece = std::min(READ_PIECE, buffer->size - at);
        if (file.read(bytes + at, static_cast<qint64>(piece)) != static_cast<qint64>(piece)) {
            return nullptr;
        }
        if (at == 0) {
            sum.add_head({bytes, piece});
        } else {
            sum.add({bytes + at, piece});
        }
        at += piece;
    }
    const std::string_view view = buffer->bytes();
    return read_checked(view, sources, sum.value(), std::move(buffer));
}

bool write_tag_cache_file(const QString& path, const TagIndex& index, std::string_view sources)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    const QByteArray bytes = tag_cache_bytes(index, sources);
    try {
        write_file_atomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const SaveError&) {
        return false;
    }
    return true;
}

}  // namespace sorvane::completion
