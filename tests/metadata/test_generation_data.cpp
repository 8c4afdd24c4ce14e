// Reading the generation data that image tools embed: A1111 text with its
// edge cases, every PNG text chunk kind, EXIF UserComment in JPEG, WebP and
// PNG, XMP, the JSON layouts of NovelAI, InvokeAI and Fooocus, ComfyUI graphs
// (also as text copied from a web UI or an image site)
// (subgraphs and unknown samplers included), TIFF, damaged files and the
// reason given for them, bounded work on enormous graphs, and real ComfyUI
// images read from either graph.
#include "image_builders.h"
#include "metadata/generation_data.h"
#include "metadata/image_text.h"
#include "metadata/tool_parsers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;
using namespace image_builders;
namespace metadata = sorvane::metadata;
using metadata::ReadStatus;

namespace {

// The A1111 text most rows use, and its Unicode twin.
const QString kA1111 =
    u"red fox, forest\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s;
// Holds an emoji outside the Basic Multilingual Plane, so UTF-16 rows need surrogate pairs and
// UTF-8 rows four-byte sequences.
const QString kA1111Unicode =
    u"夜の街、ネオン 🌃\nNegative prompt: 文字、ぼかし\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s;

// A PNG with text chunks the way A1111 writes them (through PIL): tEXt for
// Latin-1 text, iTXt otherwise. Qt's writer cannot stand in here: it turns
// line breaks into spaces.
QByteArray png_with_text_chunks(const Texts& texts)
{
    // Picks the chunk kind per text: a text whose every character is below U+0100 fits Latin-1 and
    // goes into tEXt, any other into an uncompressed iTXt in UTF-8; "café" gives tEXt, "夜の街" gives
    // iTXt.
    QList<QByteArray> chunks;
    for (const auto& [key, text] : texts) {
        const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
        chunks << (latin1 ? text_chunk(key.toLatin1(), text.toLatin1())
                          : international_text_chunk(key.toLatin1(), text.toUtf8(), false));
    }
    // The chunks follow the order of `texts`.
    return png_with_chunks(chunks);
}

metadata::ReadResult read_bytes(const QByteArray& bytes)
{
    // Wraps the bytes in a read-only QBuffer so the reader's device overload takes them like a
    // file, with nothing written to disk.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return metadata::read_generation_data(buffer);
}

// JSON written with ' for " so the graphs stay readable.
QString quoted(const char* text)
{
    // Every single quote becomes a double quote, so a text in these graphs cannot hold an
    // apostrophe of its own.
    return QString::fromUtf8(text).replace(u'\'', u'"');
}

QByteArray quoted_bytes(const char* text)
{
    return quoted(text).toUtf8();
}

// A KSampler reading nodes 6 (positive) and 7 (negative), which say 'a red fox' and 'blurry'.
const char* const kDirectGraph =
    "{'3': {'class_type': 'KSampler', 'inputs': {'seed': 5, 'steps': 20, 'cfg': 7, 'sampler_name': 'euler',"
    "  'positive': ['6', 0], 'negative': ['7', 0], 'model': ['4', 0], 'latent_image': ['5', 0]}},"
    " '4': {'class_type': 'CheckpointLoaderSimple', 'inputs': {'ckpt_name': 'm.safetensors'}},"
    " '5': {'class_type': 'EmptyLatentImage', 'inputs': {'width': 512, 'height': 512}},"
    " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'a red fox', 'clip': ['4', 1]}},"
    " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'blurry', 'clip': ['4', 1]}}}";

// The same in the editor's form: nodes with widget values, joined by links.
const char* const kDirectWorkflow =
    "{'nodes': ["
    "  {'id': 3, 'type': 'KSampler', 'inputs': [{'name': 'model', 'link': 1}, {'name': 'positive', 'link': 4},"
    "   {'name': 'negative', 'link': 6}], 'widgets_values': [5, 'randomize', 20, 7, 'euler', 'normal', 1]},"
    "  {'id': 6, 'type': 'CLIPTextEncode', 'inputs': [{'name': 'clip', 'link': 3}], 'widgets_values': ['a red fox']},"
    "  {'id': 7, 'type': 'CLIPTextEncode', 'inputs': [{'name': 'clip', 'link': 5}], 'widgets_values': ['blurry']}],"
    " 'links': [[4, 6, 0, 3, 1, 'CONDITIONING'], [6, 7, 0, 3, 2, 'CONDITIONING']]}";

// A chain of `length` nodes from the sampler to the text: conditioning
// nodes, or string nodes between the encoder and its text. Compact, so that
// long chains stay below the size cap of a text chunk.
QByteArray chain_graph(int length, bool strings)
{
    // The sampler "s" links its positive input to n0. Conditioning chains: n0 … n(length-1) are
    // class N, each linking "c" to the next, and n(length) is the encoder holding "deep";
    // chain_graph(2, false) gives s → n0 → n1 → n2. String chains: n0 is the encoder whose text
    // links to n1, and n(length) is a PrimitiveString; chain_graph(1, true) gives s → n0 → n1.
    QByteArray graph = R"({"s":{"class_type":"KSampler","inputs":{"positive":["n0",0]}},)";
    if (strings) {
        graph += R"("n0":{"class_type":"CLIPTextEncode","inputs":{"text":["n1",0]}},)";
    }
    const QByteArray input = strings ? "string" : "c";
    // String chains start at 1 because n0 is already the encoder.
    for (int i = strings ? 1 : 0; i < length; ++i) {
        graph += "\"n" + QByteArray::number(i) + "\":{\"class_type\":\"N\",\"inputs\":{\"" + input + "\":[\"n" +
            QByteArray::number(i + 1) + "\",0]}},";
    }
    const QByteArray last = strings ? R"({"class_type":"PrimitiveString","inputs":{"value":"deep"}})"
                                    : R"({"class_type":"CLIPTextEncode","inputs":{"text":"deep"}})";
    // The last node closes the object, so the JSON ends without a trailing comma.
    return graph + "\"n" + QByteArray::number(length) + "\":" + last + "}";
}

// Positive and negative texts of a ComfyUI API graph found by a walk of this
// test's own, over Qt's JSON reader: from every sampler's input, along every
// link, collecting the `text` of the nodes that have one.
QStringList reachable_texts(const QJsonObject& graph, const QString& input)
{
    QStringList texts;
    QStringList queue;
    QSet<QString> seen;
    // Every node whose class_type contains "Sampler" and whose `input` is a link (an array) seeds
    // the queue with the node id that link comes from, its first element.
    for (const QJsonValue& node : graph) {
        const QJsonValue start = node[u"inputs"_s][input];
        if (node[u"class_type"_s].toString().contains(u"Sampler"_s) && start.isArray()) {
            queue << start[0].toString();
        }
    }
    while (!queue.isEmpty()) {
        const QString id = queue.takeFirst();
        // seen makes each node visited once, so cycles end and a node reached from both samplers
        // gives its text once per walk.
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        const QJsonObject inputs = graph[id][u"inputs"_s].toObject();
        // A node with a string `text` ends its branch: its trimmed text is taken and its inputs
        // are not followed; a `text` that is a link is followed like any other input.
        if (inputs[u"text"_s].isString()) {
            texts << inputs[u"text"_s].toString().trimmed();
            continue;
        }
        for (const QJsonValue& value : inputs) {
            // Any array input whose first element is a string counts as a link; literal values
            // such as widths are skipped.
            if (value.isArray() && value[0].isString()) {
                queue << value[0].toString();
            }
        }
    }
    // QString treats null and empty as equal, so this also drops texts that trimmed to nothing,
    // such as one of only spaces.
    texts.removeAll(QString());
    return texts;
}

// The PNG text chunks of a file, read by this test with plain byte offsets.
QHash<QString, QByteArray> png_texts(const QByteArray& png)
{
    QHash<QString, QByteArray> texts;
    // Starts after the 8-byte signature; a chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, hence 12 + length per step. The loop stops when fewer than 12 bytes
    // remain.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray data = png.mid(at + 8, length);
        // Only tEXt is decoded here, without checking the CRC: the keyword runs up to the first
        // NUL and the text follows it.
        if (png.mid(at + 4, 4) == "tEXt") {
            const qsizetype zero = data.indexOf('\0');
            texts.insert(QString::fromLatin1(data.left(zero)), data.mid(zero + 1));
        }
        at += 12 + length;
    }
    return texts;
}

// The PNG without its tEXt chunks of keyword `key`.
QByteArray without_text(const QByteArray& png, const QByteArray& key)
{
    // Copies the signature, then each chunk except a tEXt whose data starts with the keyword and a
    // NUL; the NUL keeps a longer keyword that merely starts with `key` from matching.
    QByteArray kept = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray chunk = png.mid(at, 12 + length);
        if (!(chunk.mid(4, 4) == "tEXt" && chunk.mid(8).startsWith(key + '\0'))) {
            kept += chunk;
        }
        at += 12 + length;
    }
    return kept;
}

// The lines of a prompt as a set: graphs list the same texts in their own orders.
QSet<QString> lines_of(const QString& text)
{
    // Drops empty lines, so two prompts with the same lines in any order, or with a line repeated,
    // compare equal.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return QSet<QString>(lines.begin(), lines.end());
}

}  // namespace

class TestGenerationData final : public QObject {
    Q_OBJECT

private slots:
    void a1111_parameters_data();
    void a1111_parameters();
    void quoted_settings_keep_their_commas();
    void png_text_chunk_kinds_data();
    void png_text_chunk_kinds();
    void text_either_side_of_the_head_read_data();
    void text_either_side_of_the_head_read();
    void exif_and_xmp_data();
    void exif_and_xmp();
    void json_tools_data();
    void json_tools();
    void pasted_text_data();
    void pasted_text();
    void comfy_graphs_data();
    void comfy_graphs();
    void unknown_layouts_data();
    void unknown_layouts();
    void malformed_files_data();
    void malformed_files();
    void enormous_graphs_data();
    void enormous_graphs();
    void unreadable_files();
    void real_comfyui_images();
};

void TestGenerationData::a1111_parameters_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("negative");
    QTest::addColumn<QString>("settings");
    // Settings line shared by most rows; it includes Size and Model values.
    const QString settings = u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1, Size: 512x768, Model: anything-v3"_s;
    // The negative runs from after "Negative prompt:" to the line before the settings; the last
    // line is the settings.
    QTest::newRow("prompt and negative") << u"masterpiece, 1girl\nNegative prompt: lowres, bad anatomy\n"_s + settings
                                         << u"A1111"_s << u"masterpiece, 1girl"_s << u"lowres, bad anatomy"_s
                                         << settings;
    // Line breaks, an empty line among them, stay inside prompt and negative.
    QTest::newRow("line breaks in both") << u"a cat,\non a mat\n\nwith a hat\nNegative prompt: dog,\nbird\n"_s +
            settings << u"A1111"_s << u"a cat,\non a mat\n\nwith a hat"_s
                                         << u"dog,\nbird"_s << settings;
    // Without a "Negative prompt:" line the negative is a null QString and everything before the
    // settings is the prompt.
    QTest::newRow("negative absent") << u"sunset over the sea\n"_s + settings << u"A1111"_s << u"sunset over the sea"_s
                                     << QString() << settings;
    // A quoted value holding commas and colons; the settings text is kept whole as written.
    const QString quoted_settings =
        uR"(Steps: 25, Sampler: DPM++ 2M Karras, Lora hashes: "detail: 1a2b, style: 3c4d", CFG scale: 6, Seed: 9)"_s;
    QTest::newRow("quoted values with commas") << u"portrait\nNegative prompt: blur\n"_s + quoted_settings << u"A1111"_s
                                               << u"portrait"_s << u"blur"_s << quoted_settings;
    QTest::newRow("Unicode") << kA1111Unicode << u"A1111"_s << u"夜の街、ネオン 🌃"_s << u"文字、ぼかし"_s
                             << u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s;
    // 800 copies of "tag, " are 4000 characters; trimmed drops the final space, leaving 3999.
    const QString long_prompt = u"tag, "_s.repeated(800).trimmed();
    QTest::newRow("long prompt") << long_prompt + u'\n' + settings << u"A1111"_s << long_prompt << QString()
                                 << settings;
    // The same settings plus a Version value of this form are expected to name the tool Forge,
    // with the settings kept as written.
    const QString forge = settings + u", Version: f2.0.1v1.10.1-previous-313-g8a042934"_s;
    QTest::newRow("Forge") << u"castle\n"_s + forge << u"Forge"_s << u"castle"_s << QString() << forge;
    // An "App: SD.Next" setting names the tool SD.Next.
    const QString next = settings + u", App: SD.Next, Version: 8e5a4a1"_s;
    QTest::newRow("SD.Next") << u"castle\n"_s + next << u"SD.Next"_s << u"castle"_s << QString() << next;
}

void TestGenerationData::a1111_parameters()
{
    QFETCH(QString, parameters);
    QFETCH(QString, tool);
    QFETCH(QString, prompt);
    QFETCH(QString, negative);
    QFETCH(QString, settings);
    // Each row is a single "parameters" chunk; the whole result, tool included, must equal the
    // expected four fields.
    const metadata::ReadResult result = read_bytes(png_with_text_chunks({{u"parameters"_s, parameters}}));
    QCOMPARE(result.status, ReadStatus::Ok);
    QCOMPARE(result.data, (metadata::GenerationData{tool, prompt, negative, settings}));
}

void TestGenerationData::quoted_settings_keep_their_commas()
{
    // Commas inside double quotes do not split; a quoted value loses its quotes and each \" in it
    // becomes a plain quote, so Note: "say \"hi\"" gives say "hi".
    const QList<metadata::Setting> settings =
        metadata::settings_pairs(uR"(Steps: 20, Lora hashes: "a: 1, b: 2", Note: "say \"hi\"", Size: 512x512)"_s);
    const QList<metadata::Setting> expected{{u"Steps"_s, u"20"_s},
                                            {u"Lora hashes"_s, u"a: 1, b: 2"_s},
                                            {u"Note"_s, u"say \"hi\""_s},
                                            {u"Size"_s, u"512x512"_s}};
    QCOMPARE(settings, expected);
}

void TestGenerationData::png_text_chunk_kinds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("negative");
    const QByteArray plain = kA1111.toUtf8();
    const QByteArray unicode = kA1111Unicode.toUtf8();
    QTest::newRow("tEXt") << png_with_chunks({text_chunk("parameters", plain)}) << u"red fox, forest"_s << u"blurry"_s;
    // é is U+00E9, one byte in Latin-1, so the prompt returns as "café au lait" only if tEXt is
    // decoded as Latin-1.
    QTest::newRow("tEXt in Latin-1") << png_with_chunks({text_chunk(
                                            "parameters", QString(u"caf\u00e9 au lait\n"_s + kA1111).toLatin1())})
                                     << u"caf\u00e9 au lait\nred fox, forest"_s << u"blurry"_s;
    // A tEXt holding UTF-8 beyond Latin-1 is expected to come back as the Japanese text.
    QTest::newRow("tEXt holding UTF-8") << png_with_chunks({text_chunk("parameters", unicode)}) << u"夜の街、ネオン 🌃"_s
                                        << u"文字、ぼかし"_s;
    QTest::newRow("zTXt") << png_with_chunks({compressed_text_chunk("parameters", plain)}) << u"red fox, forest"_s
                          << u"blurry"_s;
    QTest::newRow("iTXt") << png_with_chunks({international_text_chunk("parameters", unicode, false)})
                          << u"夜の街、ネオン 🌃"_s << u"文字、ぼかし"_s;
    // The last argument true writes the iTXt compressed.
    QTest::newRow("iTXt compressed") << png_with_chunks({international_text_chunk("parameters", unicode, true)})
                                     << u"夜の街、ネオン 🌃"_s << u"文字、ぼかし"_s;
    // The file without text chunks; the text chunk goes in front of its final 12 bytes, which an
    // empty IEND chunk fills, so it follows the image data.
    QByteArray after_data = png_with_chunks({});
    after_data.insert(after_data.size() - 12, text_chunk("parameters", plain));
    QTest::newRow("after the image data") << after_data << u"red fox, forest"_s << u"blurry"_s;
    // The eXIf chunk holds a TIFF-form EXIF block whose UserComment carries the A1111 text under
    // an ASCII code.
    QTest::newRow("eXIf") << png_with_chunks({png_chunk("eXIf", exif_block(user_comment("ASCII", plain), false))})
                          << u"red fox, forest"_s << u"blurry"_s;
}

void TestGenerationData::png_text_chunk_kinds()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, prompt);
    QFETCH(QString, negative);
    const metadata::ReadResult result = read_bytes(file);
    QCOMPARE(result.status, ReadStatus::Ok);
    QCOMPARE(result.data.prompt, prompt);
    QCOMPARE(result.data.negative, negative);
}

// A file is read from its start in one piece of HEAD_READ_BYTES; a text
// chunk that ends at that bound, runs across it, starts at it or lies
// beyond it is read alike, from a file and from memory, with the pixels
// after it skipped.
void TestGenerationData::text_either_side_of_the_head_read_data()
{
    QTest::addColumn<qint64>("text_start");
    // The size of one read from the start of the file.
    const qint64 bound = metadata::HEAD_READ_BYTES;
    // The text chunk's full size: 12 bytes of length, type and CRC, 11 for "parameters" with the
    // NUL that ends the keyword, then the text.
    const qint64 text_length = 12 + qint64(sizeof "parameters") + kA1111.toLatin1().size();
    // The chunk's last byte is the last byte of the head read.
    QTest::newRow("ends at the bound") << bound - text_length;
    QTest::newRow("ends one byte past it") << bound - text_length + 1;
    // Only the first byte of the length field lies inside the head read.
    QTest::newRow("starts one byte before it") << bound - 1;
    QTest::newRow("starts at it") << bound;
    // The text lies far past the head read, behind pixels that are skipped.
    QTest::newRow("far beyond it") << 3 * bound + 5;
}

void TestGenerationData::text_either_side_of_the_head_read()
{
    QFETCH(qint64, text_start);
    // Signature and header, then a private chunk that pushes the text to `text_start`.
    const qint64 before_padding = 8 + 25 + 12;
    // Its data is sized so the padding chunk ends exactly at text_start; text_start 1000 gives 955
    // bytes of 'x'.
    const QByteArray padding = png_chunk("prVt", QByteArray(text_start - before_padding, 'x'));
    const QByteArray png = png_with_chunks({padding, text_chunk("parameters", kA1111.toLatin1())});
    // The keyword sits 8 bytes into the text chunk, after length and type, which confirms the
    // chunk starts at text_start.
    QCOMPARE(qint64(png.indexOf("parameters")), text_start + 8);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"image.png"_s);
    QFile file(path);
    // The same bytes are written to a file so the path overload and the device overload are both
    // checked.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    file.close();
    for (const metadata::ReadResult& result : {metadata::read_generation_data(path), read_bytes(png)}) {
        QCOMPARE(result.status, ReadStatus::Ok);
        QCOMPARE(result.data.prompt, u"red fox, forest"_s);
        QCOMPARE(result.data.negative, u"blurry"_s);
    }
}

void TestGenerationData::exif_and_xmp_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("prompt");
    // An ASCII UserComment carrying the UTF-8 of the plain text.
    const QByteArray ascii = user_comment("ASCII", kA1111.toUtf8());
    const QString fox = u"red fox, forest"_s;
    const QString night = u"夜の街、ネオン 🌃"_s;
    QTest::newRow("JPEG ASCII, little-endian file")
        << jpeg_with_segments({exif_segment(exif_block(ascii, false))}) << fox;
    QTest::newRow("JPEG ASCII, big-endian file") << jpeg_with_segments({exif_segment(exif_block(ascii, true))}) << fox;
    // All four pairs of TIFF byte order and UTF-16 byte order must give the Japanese prompt, so
    // neither order is taken from the other.
    for (const bool file_big : {false, true}) {
        for (const bool text_big : {false, true}) {
            const QByteArray comment = user_comment("UNICODE", utf16(kA1111Unicode, text_big));
            const QByteArray name = QByteArray("JPEG UNICODE ") + (text_big ? "BE" : "LE") + " in a " +
                (file_big ? "big" : "little") + "-endian file";
            QTest::newRow(name.constData())
                << jpeg_with_segments({exif_segment(exif_block(comment, file_big))}) << night;
        }
    }
    // A little-endian UTF-16 text behind the mark FF FE, in a big-endian file, is expected to read
    // through the mark.
    const QByteArray marked = user_comment("UNICODE", "\xFF\xFE" + utf16(kA1111Unicode, false));
    QTest::newRow("JPEG UNICODE with a byte-order mark")
        << jpeg_with_segments({exif_segment(exif_block(marked, true))}) << night;
    // With an empty character code the UTF-8 bytes must still decode.
    QTest::newRow("JPEG undefined code, UTF-8")
        << jpeg_with_segments({exif_segment(exif_block(user_comment("", kA1111Unicode.toUtf8()), false))}) << night;
    // JFIF and comment segments ahead of the EXIF segment must be passed over.
    QTest::newRow("JPEG after other segments")
        << jpeg_with_segments(
               {jpeg_segment(0xE0, "JFIF\0"), jpeg_segment(0xFE, "a comment"), exif_segment(exif_block(ascii, false))})
        << fox;
    // The WebP EXIF chunk starts with the TIFF header directly.
    QTest::newRow("WebP EXIF without marker")
        << webp_with_chunks({riff_chunk("EXIF", exif_block(ascii, false))}) << fox;
    // The 3-byte ICCP chunk is odd-sized, and RIFF places a pad byte after such a chunk; the EXIF
    // chunk that follows starts with "Exif" and two NULs before the TIFF data.
    QTest::newRow("WebP EXIF with marker, after an odd-sized chunk")
        << webp_with_chunks({riff_chunk("ICCP", "abc"),
                             riff_chunk("EXIF",
                                        QByteArray("Exif\0\0", 6) +
                                            exif_block(user_comment("UNICODE", utf16(kA1111Unicode, true)), true))})
        << night;
    // A bare big-endian TIFF block is itself a TIFF file.
    QTest::newRow("TIFF file") << exif_block(ascii, true) << fox;
    // XMP with exif:UserComment as an rdf:Alt whose x-default entry holds the A1111 text.
    const QByteArray xmp_alt =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/'><exif:UserComment><rdf:Alt>"
        "<rdf:li xml:lang='x-default'>" +
        kA1111.toUtf8() +
        "</rdf:li></rdf:Alt></exif:UserComment>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // The APP1 payload starts with the XMP namespace identifier, 28 characters, plus its NUL: 29
    // bytes.
    QTest::newRow("JPEG XMP element") << jpeg_with_segments({jpeg_segment(
                                             0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp_alt)})
                                      << fox;
    // XML turns a literal line break in an attribute value into a space, so breaks are written as
    // &#10; to reach the reader intact.
    QByteArray attribute = kA1111Unicode.toUtf8();
    attribute.replace("\n", "&#10;");
    const QByteArray xmp_attribute =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:sd='urn:example:sd' sd:parameters='" +
        attribute + "'/></rdf:RDF></x:xmpmeta>";
    QTest::newRow("WebP XMP attribute") << webp_with_chunks({riff_chunk("XMP ", xmp_attribute)}) << night;
}

void TestGenerationData::exif_and_xmp()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, prompt);
    const metadata::ReadResult result = read_bytes(file);
    QCOMPARE(result.status, ReadStatus::Ok);
    // Every row carries an A1111 text, so the tool is A1111 whatever the container; the negative
    // is only checked as present because it differs between the English and Japanese rows.
    QCOMPARE(result.data.tool, u"A1111"_s);
    QCOMPARE(result.data.prompt, prompt);
    QVERIFY(!result.data.negative.isEmpty());
    QCOMPARE(result.data.settings, u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s);
}

void TestGenerationData::json_tools_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("negative");
    QTest::addColumn<QString>("settings");
    // Software names NovelAI and Comment holds its JSON: prompt comes from 'prompt', negative from
    // 'uc', and the settings list the other keys in JSON order without v4_prompt.
    QTest::newRow("NovelAI")
        << png_with_texts({{u"Software"_s, u"NovelAI"_s},
                           {u"Description"_s, u"1girl, {best quality}"_s},
                           {u"Comment"_s,
                            quoted("{'prompt': '1girl, {best quality}', 'steps': 28, 'height': 1216,"
                                   " 'width': 832, 'scale': 5, 'uc': 'lowres, bad hands', 'seed': 42,"
                                   " 'sampler': 'k_euler_ancestral', 'v4_prompt': {'caption': {}}}")}})
        << u"NovelAI"_s << u"1girl, {best quality}"_s << u"lowres, bad hands"_s
        << u"steps: 28, height: 1216, width: 832, scale: 5, seed: 42, sampler: k_euler_ancestral"_s;
    // The settings begin with model, taken from the nested object's name (its base is left out),
    // followed by the other keys in JSON order without the two prompts.
    QTest::newRow("InvokeAI")
        << png_with_texts({{u"invokeai_metadata"_s,
                            quoted("{'generation_mode': 'txt2img', 'positive_prompt': '古城、月夜',"
                                   " 'negative_prompt': 'fog', 'seed': 7, 'steps': 30, 'cfg_scale': 7.5,"
                                   " 'scheduler': 'euler', 'model': {'name': 'sd-1.5', 'base': 'sd-1'}}")}})
        << u"InvokeAI"_s << u"古城、月夜"_s << u"fog"_s
        << u"model: sd-1.5, generation_mode: txt2img, seed: 7, steps: 30, cfg_scale: 7.5, scheduler: euler"_s;
    // The older layout: the prompt comes from the first entry of image.prompt, brackets kept; the
    // settings come from the image object, and the top-level model keys are not among them.
    QTest::newRow("InvokeAI sd-metadata")
        << png_with_texts({{u"sd-metadata"_s,
                            quoted("{'model': 'stable diffusion', 'model_weights': 'sd-1.4', 'image': {'prompt':"
                                   " [{'prompt': 'a lighthouse [storm]', 'weight': 1}], 'steps': 50, 'seed': 3,"
                                   " 'sampler': 'k_lms', 'type': 'txt2img'}}")}})
        << u"InvokeAI"_s << u"a lighthouse [storm]"_s << QString()
        << u"steps: 50, seed: 3, sampler: k_lms, type: txt2img"_s;
    // full_prompt stays out of the settings; the styles value holds a comma and is quoted, while
    // the string seed '1234' appears without quotes.
    QTest::newRow("Fooocus JSON")
        << png_with_texts({{u"parameters"_s,
                            quoted("{'prompt': 'a forest', 'negative_prompt': 'people', 'full_prompt': ['a forest,"
                                   " detailed'], 'styles': 'Fooocus V2, Fooocus Sharp', 'steps': 30,"
                                   " 'sampler': 'dpmpp_2m_sde_gpu', 'seed': '1234', 'version': 'Fooocus v2.5.5'}")},
                           {u"fooocus_scheme"_s, u"fooocus"_s}})
        << u"Fooocus"_s << u"a forest"_s << u"people"_s
        << uR"(styles: "Fooocus V2, Fooocus Sharp", steps: 30, sampler: dpmpp_2m_sde_gpu, seed: 1234, version: Fooocus v2.5.5)"_s;
    // With the scheme marked a1111 the text is read the A1111 way, but the tool is named Fooocus.
    QTest::newRow("Fooocus a1111 scheme")
        << png_with_text_chunks({{u"parameters"_s, kA1111}, {u"fooocus_scheme"_s, u"a1111"_s}}) << u"Fooocus"_s
        << u"red fox, forest"_s << u"blurry"_s << u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s;
    // Fooocus JSON in a JPEG UserComment, with no scheme chunk, is still expected to name Fooocus.
    QTest::newRow("Fooocus JPEG")
        << jpeg_with_segments({exif_segment(exif_block(
               user_comment("ASCII", quoted_bytes("{'prompt': 'a forest', 'negative_prompt': 'people', 'steps': 30}")),
               false))})
        << u"Fooocus"_s << u"a forest"_s << u"people"_s << u"steps: 30"_s;
    // The settings are the sampler's literal inputs in their order, links left out, plus the
    // checkpoint name from node 4, which the sampler's model input links to.
    QTest::newRow("ComfyUI prompt") << png_with_texts({{u"prompt"_s, quoted(kDirectGraph)}}) << u"ComfyUI"_s
                                    << u"a red fox"_s << u"blurry"_s
                                    << u"seed: 5, steps: 20, cfg: 7, sampler_name: euler, model: m.safetensors"_s;
    // The workflow alone yields both texts but no settings.
    QTest::newRow("ComfyUI workflow alone") << png_with_texts({{u"workflow"_s, quoted(kDirectWorkflow)}})
                                            << u"ComfyUI"_s << u"a red fox"_s << u"blurry"_s << QString();
    // The API graph has no sampler, so the workflow is read instead.
    QTest::newRow("ComfyUI prompt without a sampler, workflow with one")
        << png_with_texts({{u"prompt"_s, quoted("{'6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'fox'}}}")},
                           {u"workflow"_s, quoted(kDirectWorkflow)}})
        << u"ComfyUI"_s << u"a red fox"_s << u"blurry"_s << QString();
    QString other_workflow = quoted(kDirectWorkflow);
    // The workflow now carries a different positive text, so the result shows which graph was
    // read.
    other_workflow.replace(u"a red fox"_s, u"another text"_s);
    // The API graph wins although the workflow chunk comes first.
    QTest::newRow("ComfyUI prompt before workflow")
        << png_with_texts({{u"workflow"_s, other_workflow}, {u"prompt"_s, quoted(kDirectGraph)}}) << u"ComfyUI"_s
        << u"a red fox"_s << u"blurry"_s << u"seed: 5, steps: 20, cfg: 7, sampler_name: euler, model: m.safetensors"_s;
}

void TestGenerationData::json_tools()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, tool);
    QFETCH(QString, prompt);
    QFETCH(QString, negative);
    QFETCH(QString, settings);
    const metadata::ReadResult result = read_bytes(file);
    QCOMPARE(result.status, ReadStatus::Ok);
    QCOMPARE(result.data, (metadata::GenerationData{tool, prompt, negative, settings}));
}

void TestGenerationData::pasted_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("negative");
    QTest::addColumn<QString>("settings");
    const QString forge_settings =
        u"Steps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: 1234567890, Size: 512x768, Model hash: 7f96a1a9ca, "
        u"Model: anything-v5, Clip skip: 2, Lora hashes: \"detail_tweaker: 7c6bad76eb54\", TI hashes: "
        u"\"EasyNegative: c74b4e810b03, bad-hands-5: aa7651be154c\", Version: f2.0.1v1.10.1-previous-313-g8a042934"_s;
    // CRLF line breaks become \n inside prompt and negative, and the final CRLF is dropped; the
    // Version value names Forge.
    QTest::newRow("Forge infotext, Windows line breaks")
        << u"masterpiece, best quality, 1girl, (silver hair:1.2),\r\nlooking at viewer, <lora:detail_tweaker:0.5>\r\n"
           u"Negative prompt: (worst quality, low quality:1.4), EasyNegative,\r\nbad hands\r\n"_s +
            forge_settings + u"\r\n"_s
        << true << u"Forge"_s
        << u"masterpiece, best quality, 1girl, (silver hair:1.2),\nlooking at viewer, <lora:detail_tweaker:0.5>"_s
        << u"(worst quality, low quality:1.4), EasyNegative,\nbad hands"_s << forge_settings;
    const QString site_settings =
        u"Steps: 30, CFG scale: 5, Sampler: Euler a, Seed: 3141592, Size: 832x1216, Clip skip: 2, "
        u"Created Date: 2024-05-01T10:00:00.0000000Z, Civitai resources: [{\"type\":\"checkpoint\",\"modelVersionId\":290640}]"_s;
    // Leading spaces and the empty line before the settings are dropped; a bracketed JSON value
    // inside the settings is kept whole.
    QTest::newRow("site copy without Negative prompt")
        << u"  cinematic photo of a lighthouse at dusk, dramatic clouds\n\n"_s + site_settings << true << u"A1111"_s
        << u"cinematic photo of a lighthouse at dusk, dramatic clouds"_s << QString() << site_settings;
    // Starts with a brace yet is expected to be read as A1111 text, not as JSON.
    QTest::newRow("prompt starting with a brace")
        << u"{red|blue} fox, {best quality}\nSteps: 20, Sampler: Euler a, Seed: 9"_s << true << u"A1111"_s
        << u"{red|blue} fox, {best quality}"_s << QString() << u"Steps: 20, Sampler: Euler a, Seed: 9"_s;
    // Prompt and negative without a settings line are accepted, with an empty tool and empty
    // settings.
    QTest::newRow("prompt and negative without settings")
        << u"夜の街、ネオン\n雨\nNegative prompt: 文字、ぼかし"_s << true << QString() << u"夜の街、ネオン\n雨"_s
        << u"文字、ぼかし"_s << QString();
    // A non-empty v4_prompt caption is still left out of the settings.
    QTest::newRow("NovelAI JSON")
        << quoted("{'prompt': '1girl, {best quality}, [[smile]]', 'steps': 28, 'height': 1216, 'width': 832,"
                  " 'scale': 5, 'uc': 'lowres, bad hands', 'seed': 42, 'sampler': 'k_euler_ancestral',"
                  " 'v4_prompt': {'caption': {'base_caption': '1girl'}}}")
        << true << u"NovelAI"_s << u"1girl, {best quality}, [[smile]]"_s << u"lowres, bad hands"_s
        << u"steps: 28, height: 1216, width: 832, scale: 5, seed: 42, sampler: k_euler_ancestral"_s;
    QTest::newRow("InvokeAI JSON") << quoted("{'positive_prompt': '古城、月夜', 'negative_prompt': 'fog', 'seed': 7}")
                                   << true << u"InvokeAI"_s << u"古城、月夜"_s << u"fog"_s << u"seed: 7"_s;
    QTest::newRow("Fooocus JSON") << quoted("{'prompt': 'a forest', 'negative_prompt': 'people', 'steps': 30}") << true
                                  << u"Fooocus"_s << u"a forest"_s << u"people"_s << u"steps: 30"_s;
    QTest::newRow("ComfyUI API graph") << quoted(kDirectGraph) << true << u"ComfyUI"_s << u"a red fox"_s << u"blurry"_s
                                       << u"seed: 5, steps: 20, cfg: 7, sampler_name: euler, model: m.safetensors"_s;
    // Text without settings or a negative line is not taken for generation data.
    QTest::newRow("plain prompt") << u"1girl, smile,\nblue sky"_s << false << QString() << QString() << QString()
                                  << QString();
    // Two settings are too few to count as a settings line.
    QTest::newRow("too few settings") << u"a fox\nSteps: 20, Seed: 1"_s << false << QString() << QString() << QString()
                                      << QString();
    QTest::newRow("JSON of something else")
        << u"{\"author\": \"me\"}"_s << false << QString() << QString() << QString() << QString();
    // Whitespace only gives nothing.
    QTest::newRow("blank") << u" \n\t "_s << false << QString() << QString() << QString() << QString();
}

void TestGenerationData::pasted_text()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(QString, tool);
    QFETCH(QString, prompt);
    QFETCH(QString, negative);
    QFETCH(QString, settings);
    // Reads text directly, with no image container; nullopt when no layout fits.
    const std::optional<metadata::GenerationData> data = metadata::read_generation_text(text);
    QCOMPARE(data.has_value(), found);
    if (found) {
        QCOMPARE(data->tool, tool);
        QCOMPARE(data->prompt, prompt);
        QCOMPARE(data->negative, negative);
        QCOMPARE(data->settings, settings);
    }
}

void TestGenerationData::comfy_graphs_data()
{
    QTest::addColumn<QString>("graph");
    QTest::addColumn<QString>("positive");
    QTest::addColumn<QString>("negative");
    // The positive joins both branches of the combine, the area node's text first; the JSON escape
    // gives "starry sky" a trailing line break that the expected prompt does not keep. The
    // negative passes through FluxGuidance.
    QTest::newRow("areas and combines")
        << quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['10', 0], 'negative': ['12', 0]}},"
                  " '10': {'class_type': 'ConditioningCombine', 'inputs': {'conditioning_1': ['11', 0],"
                  "  'conditioning_2': ['6', 0]}},"
                  " '11': {'class_type': 'ConditioningSetArea', 'inputs': {'width': 64, 'conditioning': ['5', 0]}},"
                  " '5': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'starry sky\\n', 'clip': ['1', 1]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'calm sea', 'clip': ['1', 1]}},"
                  " '12': {'class_type': 'FluxGuidance', 'inputs': {'guidance': 3, 'conditioning': ['7', 0]}},"
                  " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'ugly', 'clip': ['1', 1]}}}")
        << u"starry sky\ncalm sea"_s << u"ugly"_s;
    // Both sampler inputs link to node 9, slot 0 for positive and 1 for negative; the texts come
    // from node 9's positive and negative inputs in turn, and LoadImage's file name is not taken
    // as text.
    QTest::newRow("positive and negative outputs of one node")
        << quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['9', 0], 'negative': ['9', 1]}},"
                  " '9': {'class_type': 'ControlNetApplyAdvanced', 'inputs': {'positive': ['6', 0],"
                  "  'negative': ['7', 0], 'control_net': ['10', 0], 'image': ['11', 0]}},"
                  " '11': {'class_type': 'LoadImage', 'inputs': {'image': 'pose.png'}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'a red fox', 'clip': ['1', 1]}},"
                  " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'blurry', 'clip': ['1', 1]}}}")
        << u"a red fox"_s << u"blurry"_s;
    // The text reaches the encoder through StringConcatenate; the expected prompt joins the two
    // parts with ", ", not with the node's own delimiter " + ".
    QTest::newRow("text from string nodes")
        << quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['6', 0], 'negative': ['7', 0]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': ['12', 0], 'clip': ['1', 1]}},"
                  " '12': {'class_type': 'StringConcatenate', 'inputs': {'string_a': ['13', 0],"
                  "  'string_b': 'night sky', 'delimiter': ' + '}},"
                  " '13': {'class_type': 'PrimitiveString', 'inputs': {'value': '狐の嫁入り'}},"
                  " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'blurry', 'clip': ['1', 1]}}}")
        << u"狐の嫁入り, night sky"_s << u"blurry"_s;
    // Equal text_g and text_l give one line, different ones give two.
    QTest::newRow("SDXL encoder with two equal texts")
        << quoted("{'3': {'class_type': 'KSamplerAdvanced', 'inputs': {'positive': ['6', 0], 'negative': ['7', 0]}},"
                  " '6': {'class_type': 'CLIPTextEncodeSDXL', 'inputs': {'width': 1024, 'text_g': 'castle',"
                  "  'text_l': 'castle', 'clip': ['1', 1]}},"
                  " '7': {'class_type': 'CLIPTextEncodeSDXL', 'inputs': {'text_g': 'fog', 'text_l': 'haze',"
                  "  'clip': ['1', 1]}}}")
        << u"castle"_s << u"fog\nhaze"_s;
    // Two samplers reading the same encoders give each text once.
    QTest::newRow("two passes over the same texts")
        << quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['6', 0], 'negative': ['7', 0]}},"
                  " '10': {'class_type': 'KSampler', 'inputs': {'positive': ['6', 0], 'negative': ['7', 0],"
                  "  'latent_image': ['3', 0]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'a red fox', 'clip': ['1', 1]}},"
                  " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'blurry', 'clip': ['1', 1]}}}")
        << u"a red fox"_s << u"blurry"_s;
    // Nodes 20 and 21 feed each other. The expected orders match a depth-first walk through inputs
    // as written: from 20, node 21 leads to moon before 6 gives fox; from 21, node 20 leads to fox
    // before 22 gives moon.
    QTest::newRow("cycle between conditioning nodes")
        << quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['20', 0], 'negative': ['21', 0]}},"
                  " '20': {'class_type': 'ConditioningCombine', 'inputs': {'conditioning_1': ['21', 0],"
                  "  'conditioning_2': ['6', 0]}},"
                  " '21': {'class_type': 'ConditioningCombine', 'inputs': {'conditioning_1': ['20', 0],"
                  "  'conditioning_2': ['22', 0]}},"
                  " '22': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'moon', 'clip': ['1', 1]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'fox', 'clip': ['1', 1]}}}")
        << u"moon\nfox"_s << u"fox\nmoon"_s;
    // This sampler has no positive input; its guider is followed to the conditioning, and no
    // negative exists.
    QTest::newRow("guider of a custom sampler")
        << quoted("{'13': {'class_type': 'SamplerCustomAdvanced', 'inputs': {'guider': ['22', 0]}},"
                  " '22': {'class_type': 'BasicGuider', 'inputs': {'model': ['12', 0], 'conditioning': ['26', 0]}},"
                  " '26': {'class_type': 'FluxGuidance', 'inputs': {'conditioning': ['6', 0]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'a lighthouse', 'clip': ['1', 1]}}}")
        << u"a lighthouse"_s << QString();
    // Link 10 is in object form, the others in array form [id, origin, origin slot, target, target
    // slot, type]. The path runs sampler → reroute 20 → encoder 6, whose text input is linked to
    // primitive 30, so the encoder's stale widget value must not win.
    QTest::newRow("workflow with a reroute and a primitive text")
        << quoted("{'nodes': ["
                  "  {'id': 3, 'type': 'KSampler', 'inputs': [{'name': 'positive', 'link': 10}],"
                  "   'widgets_values': [1, 'fixed', 20, 7, 'euler', 'normal', 1]},"
                  "  {'id': 20, 'type': 'Reroute', 'inputs': [{'name': '', 'link': 11}]},"
                  "  {'id': 6, 'type': 'CLIPTextEncode', 'inputs': [{'name': 'clip', 'link': 3},"
                  "   {'name': 'text', 'link': 12, 'widget': {'name': 'text'}}], 'widgets_values': ['stale text']},"
                  "  {'id': 30, 'type': 'PrimitiveNode', 'widgets_values': ['a lighthouse']}],"
                  " 'links': [{'id': 10, 'origin_id': 20, 'origin_slot': 0}, [11, 6, 0, 20, 0, '*'],"
                  "  [12, 30, 0, 6, 1, 'STRING']]}")
        << u"a lighthouse"_s << QString();
    // The class name lacks "Sampler", yet its positive and negative inputs are expected to give
    // the texts.
    QTest::newRow("sampler of a kind not known")
        << quoted("{'3': {'class_type': 'FaceDetailer', 'inputs': {'guide_size': 512, 'positive': ['6', 0],"
                  "  'negative': ['7', 0]}},"
                  " '6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'a red fox', 'clip': ['1', 1]}},"
                  " '7': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'blurry', 'clip': ['1', 1]}}}")
        << u"a red fox"_s << u"blurry"_s;
    // The editor's subgraphs: node 10 stands for subgraph S, whose own ends are the nodes -10 (its
    // inputs) and -20 (its outputs).
    QTest::newRow("workflow: sampler and texts inside a subgraph")
        << quoted("{'nodes': [{'id': 10, 'type': 'S', 'inputs': []}],"
                  " 'links': [],"
                  " 'definitions': {'subgraphs': [{'id': 'S', 'nodes': ["
                  "  {'id': 3, 'type': 'KSampler', 'inputs': [{'name': 'positive', 'link': 4},"
                  "   {'name': 'negative', 'link': 6}], 'widgets_values': [5, 'fixed', 20]},"
                  "  {'id': 6, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['a red fox']},"
                  "  {'id': 7, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['blurry']}],"
                  "  'links': [{'id': 4, 'origin_id': 6, 'origin_slot': 0, 'target_id': 3, 'target_slot': 0},"
                  "   {'id': 6, 'origin_id': 7, 'origin_slot': 0, 'target_id': 3, 'target_slot': 1}]}]}}")
        << u"a red fox"_s << u"blurry"_s;
    // Inside S, slot 0 of the output end -20 carries blurry and slot 1 the fox; outside, output 1
    // of node 10 feeds the sampler's positive and output 0 its negative, so slots must be matched
    // through the subgraph.
    QTest::newRow("workflow: texts in a subgraph, sampler outside")
        << quoted("{'nodes': ["
                  "  {'id': 3, 'type': 'KSampler', 'inputs': [{'name': 'positive', 'link': 1},"
                  "   {'name': 'negative', 'link': 2}]},"
                  "  {'id': 10, 'type': 'S', 'inputs': []}],"
                  " 'links': [[1, 10, 1, 3, 0, 'CONDITIONING'], [2, 10, 0, 3, 1, 'CONDITIONING']],"
                  " 'definitions': {'subgraphs': [{'id': 'S', 'nodes': ["
                  "  {'id': 6, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['a red fox']},"
                  "  {'id': 7, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['blurry']}],"
                  "  'links': [{'id': 8, 'origin_id': 7, 'origin_slot': 0, 'target_id': -20, 'target_slot': 0},"
                  "   {'id': 9, 'origin_id': 6, 'origin_slot': 0, 'target_id': -20, 'target_slot': 1}]}]}}")
        << u"a red fox"_s << u"blurry"_s;
    // Instance input 0 ('neg') comes from blurry and input 1 ('pos') from the fox; inside, slot 1
    // of the input end -10 feeds positive and slot 0 negative.
    QTest::newRow("workflow: sampler in a subgraph, texts outside")
        << quoted("{'nodes': ["
                  "  {'id': 6, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['a red fox']},"
                  "  {'id': 7, 'type': 'CLIPTextEncode', 'inputs': [], 'widgets_values': ['blurry']},"
                  "  {'id': 10, 'type': 'S', 'inputs': [{'name': 'neg', 'link': 2}, {'name': 'pos', 'link': 1}]}],"
                  " 'links': [[1, 6, 0, 10, 1, 'CONDITIONING'], [2, 7, 0, 10, 0, 'CONDITIONING']],"
                  " 'definitions': {'subgraphs': [{'id': 'S', 'nodes': ["
                  "  {'id': 3, 'type': 'KSampler', 'inputs': [{'name': 'positive', 'link': 4},"
                  "   {'name': 'negative', 'link': 5}]}],"
                  "  'links': [{'id': 4, 'origin_id': -10, 'origin_slot': 1, 'target_id': 3, 'target_slot': 0},"
                  "   {'id': 5, 'origin_id': -10, 'origin_slot': 0, 'target_id': 3, 'target_slot': 1}]}]}}")
        << u"a red fox"_s << u"blurry"_s;
}

void TestGenerationData::comfy_graphs()
{
    QFETCH(QString, graph);
    QFETCH(QString, positive);
    QFETCH(QString, negative);
    // Graphs with a "nodes" key are editor workflows and go under the workflow keyword; all others
    // under prompt.
    const QString key = graph.contains(u"\"nodes\""_s) ? u"workflow"_s : u"prompt"_s;
    const metadata::ReadResult result = read_bytes(png_with_texts({{key, graph}}));
    QCOMPARE(result.status, ReadStatus::Ok);
    QCOMPARE(result.data.tool, u"ComfyUI"_s);
    QCOMPARE(result.data.prompt, positive);
    QCOMPARE(result.data.negative, negative);
}

void TestGenerationData::unknown_layouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no text at all") << png_with_texts({});
    // A caption with no settings is not generation data.
    QTest::newRow("a caption") << png_with_texts({{u"parameters"_s, u"a photo of a cat"_s}});
    QTest::newRow("two settings") << png_with_text_chunks({{u"parameters"_s, u"cat\nSteps: 20, Seed: 1"_s}});
    // Three settings, but Steps is not among them.
    QTest::newRow("settings without Steps")
        << png_with_text_chunks({{u"parameters"_s, u"cat\nSampler: Euler, CFG scale: 7, Seed: 1"_s}});
    // Read in one pass: a pattern that retried from every position would take hours here.
    QTest::newRow("settings line of a million word characters")
        << png_with_text_chunks({{u"parameters"_s, u"cat\nSteps: 20, "_s + QString(1 << 20, u'a')}});
    // A1111 text is expected only under the parameters keyword.
    QTest::newRow("A1111 text under another key") << png_with_text_chunks({{u"Description"_s, kA1111}});
    QTest::newRow("Comment that is not NovelAI's") << png_with_texts({{u"Comment"_s, u"{\"author\": \"me\"}"_s}});
    QTest::newRow("ComfyUI graph without a sampler") << png_with_texts(
        {{u"prompt"_s, quoted("{'6': {'class_type': 'CLIPTextEncode', 'inputs': {'text': 'fox'}}}")}});
    // The sampler's link enters a combine that links back to the sampler and to itself, with no
    // text anywhere; the walk must end and give nothing.
    QTest::newRow("ComfyUI sampler without texts")
        << png_with_texts({{u"prompt"_s,
                            quoted("{'3': {'class_type': 'KSampler', 'inputs': {'positive': ['9', 0]}},"
                                   " '9': {'class_type': 'ConditioningCombine', 'inputs':"
                                   " {'conditioning_1': ['3', 0], 'conditioning_2': ['9', 0]}}}")}});
    // JSON cut off in the middle.
    QTest::newRow("broken ComfyUI JSON") << png_with_texts({{u"prompt"_s, quoted("{'3': {'class_type': ")}});
    QTest::newRow("JPEG without EXIF") << written_image("jpeg");
    QTest::newRow("BMP") << written_image("bmp");
    // A GIF is recognised as an image, so it yields NoData rather than Unreadable.
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14);
    QTest::newRow("TIFF without text") << written_image("tiff");
    QTest::newRow("WebP without EXIF") << webp_with_chunks({});
}

void TestGenerationData::unknown_layouts()
{
    QFETCH(QByteArray, file);
    const metadata::ReadResult result = read_bytes(file);
    QCOMPARE(result.status, ReadStatus::NoData);
    // Nothing may be partly filled in when no data is found.
    QCOMPARE(result.data, metadata::GenerationData{});
}

void TestGenerationData::malformed_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("reason");  // why nothing was found; "" when nothing is said
    const int no_data = int(ReadStatus::NoData);
    const int unreadable = int(ReadStatus::Unreadable);
    const QByteArray good = text_chunk("parameters", kA1111.toUtf8());
    // The same reason is expected for a block whose data or declared length exceeds the cap.
    const QString kTooLarge = u"テキストブロック「parameters」が 16 MiB を超えているため読みませんでした"_s;
    // An A1111 text with more than the cap of padding after it, as a plain text chunk.
    QTest::newRow("text block larger than the cap")
        << png_with_chunks({text_chunk("parameters", kA1111.toUtf8() + QByteArray(metadata::MAX_BLOCK_BYTES, ' '))})
        << int(ReadStatus::NoData) << QString() << kTooLarge;
    // Files that are no image at all are Unreadable; their message is only checked as non-empty.
    QTest::newRow("empty file") << QByteArray() << unreadable << QString() << QString();
    QTest::newRow("plain text") << QByteArray("Steps: 20, Sampler: Euler, CFG scale: 7") << unreadable << QString()
                                << QString();
    QTest::newRow("TIFF with a wrong magic number")
        << QByteArray("II+\0\x08\0\0\0", 8) << unreadable << QString() << QString();
    QTest::newRow("PNG signature cut short") << QByteArray("\x89PNG\r\n", 6) << unreadable << QString() << QString();
    // 33 bytes of signature and header chunk precede the text chunk; cutting 10 bytes before its
    // end removes the CRC and the last 6 bytes of text.
    QTest::newRow("truncated text chunk") << png_with_chunks({good}).left(33 + good.size() - 10) << no_data << QString()
                                          << u"テキストブロック「parameters」の途中でファイルが終わっています"_s;
    // The cut falls 5 bytes after the complete text chunk, so the text is read and no reason is
    // given.
    QTest::newRow("truncated after the text chunk") << png_with_chunks({good}).left(33 + good.size() + 5)
                                                    << int(ReadStatus::Ok) << u"red fox, forest"_s << QString();
    QByteArray bad_crc = good;
    // XOR with 0x55 changes the CRC's last byte, so the checksum no longer matches.
    bad_crc[bad_crc.size() - 1] = char(bad_crc.back() ^ 0x55);
    QTest::newRow("bad CRC") << png_with_chunks({bad_crc}) << no_data << QString()
                             << u"テキストブロック「parameters」が壊れています（チェックサムが合いません）"_s;
    QByteArray huge = good;
    // Declares 0x7FFFFFFF bytes, the largest length PNG allows, far beyond the file; the reason is
    // the size cap.
    huge.replace(0, 4, big_endian_32(0x7FFFFFFF));
    QTest::newRow("huge declared length") << png_with_chunks({huge}) << no_data << QString() << kTooLarge;
    // A length above 2^31, negative if read as a signed 32-bit value, with no data after the
    // keyword; the same size reason is expected.
    QTest::newRow("length beyond 2 GiB") << png_with_chunks({big_endian_32(0xFFFFFFF0) + "tEXtparameters"}) << no_data
                                         << QString() << kTooLarge;
    // Small once compressed, but inflating to more than MAX_BLOCK_BYTES.
    const QByteArray bomb = QByteArray(metadata::MAX_BLOCK_BYTES + 1, ' ') + kA1111.toUtf8();
    QTest::newRow("text inflating past the cap")
        << png_with_chunks({compressed_text_chunk("parameters", bomb)}) << no_data << QString()
        << u"テキストブロック「parameters」は展開すると 16 MiB を超えるため読みませんでした"_s;
    // The 12 bytes are the keyword, its NUL and the compression method byte; the zlib stream is
    // cut to 20 bytes.
    QTest::newRow("broken compressed stream")
        << png_with_chunks({png_chunk("zTXt", QByteArray("parameters\0\0", 12) + zlib(kA1111.toUtf8()).left(20))})
        << no_data << QString() << u"テキストブロック「parameters」の圧縮データが壊れています"_s;
    // 0xE9 alone is not valid UTF-8, and iTXt text is UTF-8.
    QTest::newRow("iTXt with invalid UTF-8")
        << png_with_chunks({international_text_chunk("parameters", "caf\xE9\n" + kA1111.toUtf8(), false)}) << no_data
        << QString() << u"テキストブロック「parameters」が UTF-8 として読めません"_s;
    // The EXIF block is cut to 40 bytes, so its offsets point past its end.
    QTest::newRow("EXIF offsets outside the block")
        << jpeg_with_segments({exif_segment(exif_block(user_comment("ASCII", kA1111.toUtf8()), false).left(40))})
        << no_data << QString() << QString();
    // The EXIF payload does not start with a TIFF header.
    QTest::newRow("EXIF not TIFF") << jpeg_with_segments({exif_segment("XX*\0garbage")}) << no_data << QString()
                                   << QString();
    // The JIS character code gives no data.
    QTest::newRow("JIS user comment") << jpeg_with_segments(
                                             {exif_segment(exif_block(user_comment("JIS", kA1111.toUtf8()), false))})
                                      << no_data << QString() << QString();
    // The start-of-image marker followed by the first 30 bytes of an EXIF segment.
    QTest::newRow("JPEG segment cut short") << written_image("jpeg").left(2) +
            exif_segment(exif_block(user_comment("ASCII", kA1111.toUtf8()), false)).left(30)
                                            << no_data << QString() << QString();
    QByteArray webp_huge =
        webp_with_chunks({riff_chunk("EXIF", exif_block(user_comment("ASCII", kA1111.toUtf8()), false))});
    // The four bytes after the tag are the chunk size, set to 0xFFFFFF00, far beyond the file; the
    // reason names the EXIF chunk.
    webp_huge.replace(webp_huge.indexOf("EXIF") + 4, 4, little_endian_32(0xFFFFFF00));
    QTest::newRow("WebP chunk longer than the file")
        << webp_huge << no_data << QString() << u"テキストブロック「EXIF」が 16 MiB を超えているため読みませんでした"_s;
    // The closing tag does not match the opening one.
    QTest::newRow("broken XMP") << webp_with_chunks(
                                       {riff_chunk("XMP ", "<x:xmpmeta><parameters>" + kA1111.toUtf8() + "</x:oops>")})
                                << no_data << QString() << QString();
}

void TestGenerationData::malformed_files()
{
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(QString, prompt);
    QFETCH(QString, reason);
    const metadata::ReadResult result = read_bytes(file);
    // The column holds the status as int, so both sides are compared as int.
    QCOMPARE(int(result.status), status);
    QCOMPARE(result.data.prompt, prompt);
    // Unreadable results must carry some message, whose wording is not fixed here; other statuses
    // must carry exactly the row's reason, empty when none.
    if (result.status == ReadStatus::Unreadable) {
        QVERIFY(!result.message.isEmpty());
    } else {
        QCOMPARE(result.message, reason);
    }
}

void TestGenerationData::enormous_graphs_data()
{
    QTest::addColumn<QByteArray>("graph");
    QTest::addColumn<QString>("prompt");
    // Short chains are followed to their end; chains beyond the bounds give nothing, quickly.
    QTest::newRow("short conditioning chain") << chain_graph(500, false) << u"deep"_s;
    QTest::newRow("short string chain") << chain_graph(20, true) << u"deep"_s;
    // Far longer than the short chains above; the expected empty prompt means the reader stops
    // without a result.
    QTest::newRow("conditioning chain of 250,000 nodes") << chain_graph(250'000, false) << QString();
    QTest::newRow("string chain of 100,000 nodes") << chain_graph(100'000, true) << QString();
}

void TestGenerationData::enormous_graphs()
{
    QFETCH(QByteArray, graph);
    QFETCH(QString, prompt);
    // The graph reaches the graph reader rather than being skipped for its size.
    QVERIFY(graph.size() < metadata::MAX_BLOCK_BYTES);
    const metadata::ReadResult result = read_bytes(png_with_chunks({text_chunk("prompt", graph)}));
    // An empty expected prompt stands for NoData.
    QCOMPARE(result.status, prompt.isEmpty() ? ReadStatus::NoData : ReadStatus::Ok);
    QCOMPARE(result.data.prompt, prompt);
}

void TestGenerationData::unreadable_files()
{
    // A path that cannot be opened is Unreadable, and its message says the image could not be
    // opened.
    const metadata::ReadResult missing = metadata::read_generation_data(u"/nonexistent/image.png"_s);
    QCOMPARE(missing.status, ReadStatus::Unreadable);
    QVERIFY(missing.message.contains(u"画像を開けませんでした"_s));
    QTemporaryDir dir;
    QFile text(dir.filePath(u"notes.png"_s));
    // The .png name does not make it an image: the content decides, and the message says it is not
    // an image file.
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("just words") == 10);
    text.close();
    const metadata::ReadResult wrong = metadata::read_generation_data(text.fileName());
    QCOMPARE(wrong.status, ReadStatus::Unreadable);
    QVERIFY(wrong.message.contains(u"画像ファイルではありません"_s));
}

void TestGenerationData::real_comfyui_images()
{
    // SORVANE_CORPUS_DIR comes from the build; the test is skipped when it is empty or the folder
    // holds no PNG.
    const QDir folder(QStringLiteral(SORVANE_CORPUS_DIR) + u"/images/comfyui"_s);
    const QStringList names = folder.entryList({u"*.png"_s}, QDir::Files, QDir::Name);
    if (QStringLiteral(SORVANE_CORPUS_DIR).isEmpty() || names.isEmpty()) {
        QSKIP("the shared ComfyUI images are not here");
    }
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The API graph is parsed here with png_texts and Qt's JSON, apart from the reader.
        const QJsonObject graph = QJsonDocument::fromJson(png_texts(file.readAll())[u"prompt"_s]).object();
        const QStringList positive = reachable_texts(graph, u"positive"_s);
        const QStringList negative = reachable_texts(graph, u"negative"_s);
        // Each image must have at least one positive text reachable from a sampler.
        QVERIFY2(!positive.isEmpty(), qPrintable(name));

        const metadata::ReadResult result = metadata::read_generation_data(file.fileName());
        QCOMPARE(result.status, ReadStatus::Ok);
        QCOMPARE(result.data.tool, u"ComfyUI"_s);
        // The reader's prompt is made of exactly the texts this walk reached, each once, joined by line breaks.
        qsizetype length = -1;
        // The set counts a text found at two nodes once.
        for (const QString& text : QSet<QString>(positive.begin(), positive.end())) {
            QVERIFY2(result.data.prompt.contains(text), qPrintable(name + u": "_s + text));
            length += text.size() + 1;
        }
        QCOMPARE(result.data.prompt.size(), length);
        // A negative text may be absent from the reader's negative only when it is also a positive
        // text.
        for (const QString& text : negative) {
            QVERIFY2(positive.contains(text) || result.data.negative.contains(text), qPrintable(name + u": "_s + text));
        }

        // With the API graph taken out, the editor's graph gives the same texts.
        QVERIFY(file.seek(0));
        // With the prompt chunk removed, the reader is left with the workflow graph.
        const metadata::ReadResult alone = read_bytes(without_text(file.readAll(), "prompt"));
        QCOMPARE(alone.status, ReadStatus::Ok);
        // Compared as sets of lines because the two graphs may list their texts in other orders.
        QCOMPARE(lines_of(alone.data.prompt), lines_of(result.data.prompt));
        QCOMPARE(lines_of(alone.data.negative), lines_of(result.data.negative));
    }
}

QTEST_GUILESS_MAIN(TestGenerationData)
#include "test_generation_data.moc"
