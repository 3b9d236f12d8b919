#include "adapter/png_encoder.h"

#include <QImage>

#include <zlib.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace tyx::desktop {

namespace {

void append_u32(QByteArray& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

// Length, type, data and the CRC of type and data.
void append_chunk(QByteArray& out, const char* type, const QByteArray& data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* crcData = reinterpret_cast<const Bytef*>(out.constData() + typeAt);
    append_u32(out, static_cast<std::uint32_t>(crc32(0, crcData, static_cast<uInt>(4 + data.size()))));
}

class Deflater {
public:
    Deflater() { ok_ = deflateInit2(&stream_, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ok() const { return ok_; }
    const QByteArray& output() const { return output_; }

    // Compresses the bytes; `finish` ends the stream.
    bool add(std::vector<unsigned char>& bytes, bool finish) {
        stream_.next_in = bytes.data();
        stream_.avail_in = static_cast<uInt>(bytes.size());
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int rc = deflate(&stream_, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
            output_.append(reinterpret_cast<const char*>(buffer_.data()),
                           static_cast<qsizetype>(buffer_.size() - stream_.avail_out));
            if (finish && rc == Z_STREAM_END) return true;
            // Room left in the buffer: all input taken, or (when finishing) no progress at all.
            if (stream_.avail_out != 0) return !finish;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
    std::array<unsigned char, 16384> buffer_{};
    QByteArray output_;
};

}  // namespace

QByteArray encodeOpaquePng(const QImage& source) {
    if (source.isNull()) return {};
    const QImage image = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    if (width > (INT_MAX - 1) / 3) return {};

    Deflater deflater;
    if (!deflater.ok()) return {};
    // One filter byte, then three bytes a pixel, each minus the same byte of the pixel before.
    std::vector<unsigned char> row(1 + 3 * static_cast<std::size_t>(width));
    row[0] = 1;  // "Sub"
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        unsigned char* out = row.data() + 1;
        unsigned char red = 0;
        unsigned char green = 0;
        unsigned char blue = 0;
        for (int x = 0; x < width; ++x) {
            const auto r = static_cast<unsigned char>(qRed(pixels[x]));
            const auto g = static_cast<unsigned char>(qGreen(pixels[x]));
            const auto b = static_cast<unsigned char>(qBlue(pixels[x]));
            *out++ = static_cast<unsigned char>(r - red);
            *out++ = static_cast<unsigned char>(g - green);
            *out++ = static_cast<unsigned char>(b - blue);
            red = r;
            green = g;
            blue = b;
        }
        if (!deflater.add(row, y + 1 == height)) return {};
    }

    QByteArray header;
    append_u32(header, static_cast<std::uint32_t>(width));
    append_u32(header, static_cast<std::uint32_t>(height));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, truecolour, deflate, adaptive filters, no interlace

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", deflater.output());
    append_chunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace tyx::desktop
