// image_metadata: reading the generation data of 1,000 PNG files written the
// way A1111 writes them (a "parameters" text chunk before the pixels),
// against reading the same files' bytes. The images are small noise, a few
// kilobytes each, so the pixels that the reader skips weigh little and the
// ratio shows what the reading itself costs.
#include "bench_row.h"
#include "metadata/generation_data.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFiles = 1000;
constexpr int kSide = 64;
constexpr int kRuns = 7;

std::size_t g_sink = 0;

QImage noise_image(QRandomGenerator& random)
{
    QImage image(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < kSide; ++x) {
            line[x] = random.generate() | 0xFF000000u;
        }
    }
    return image;
}

QString parameters_of(int index)
{
    return QStringLiteral("masterpiece, best quality, 1girl, solo, long hair, looking at viewer, smile, "
                          "outdoors, sky, cloud, (detailed background:1.2), <lora:style:0.8>, number %1\n"
                          "Negative prompt: lowres, bad anatomy, bad hands, text, error, missing fingers, "
                          "extra digit, fewer digits, cropped, worst quality, low quality, jpeg artifacts\n"
                          "Steps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: %2, Size: 512x768, "
                          "Model hash: 7f96a1a9ca, Model: anything-v5, Denoising strength: 0.5, "
                          "Hires upscale: 2, Hires upscaler: Latent, Version: v1.6.0")
        .arg(index)
        .arg(1000000 + index);
}

bool write_images(const QDir& folder, QStringList& paths)
{
    QRandomGenerator random(7);
    for (int i = 0; i < kFiles; ++i) {
        const QString path = folder.filePath(QStringLiteral("image_%1.png").arg(i, 4, 10, QLatin1Char('0')));
        // QImage keeps the text's line breaks; QImageWriter::setText would fold them.
        QImage image = noise_image(random);
        image.setText(QStringLiteral("parameters"), parameters_of(i));
        if (!image.save(path, "png")) {
            return false;
        }
        paths << path;
    }
    return true;
}

}  // namespace

void bench_image_metadata(std::vector<BenchRow>& rows)
{
    QTemporaryDir dir;
    QStringList paths;
    if (!dir.isValid() || !write_images(QDir(dir.path()), paths)) {
        std::fprintf(stderr, "image_metadata: the images could not be written\n");
        return;
    }
    const double read_ms = median_ms(kRuns, [&] {
        for (const QString& path : paths) {
            const sorvane::metadata::ReadResult result = sorvane::metadata::read_generation_data(path);
            g_sink += static_cast<std::size_t>(result.data.prompt.size());
        }
    });
    const double bytes_ms = median_ms(kRuns, [&] {
        for (const QString& path : paths) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                g_sink += static_cast<std::size_t>(file.readAll().size());
            }
        }
    });
    rows.push_back({"image_metadata", kFiles, read_ms, bytes_ms});
}
