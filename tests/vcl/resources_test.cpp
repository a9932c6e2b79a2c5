// The program's pictures as the resources give them.
#include <QFile>
#include <QImage>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

// Checks the embedded pictures by their raw header bytes and again by decoding them with Qt.
// Resource returns an empty array when a file cannot be opened, so the size check at the start of
// each block catches a missing picture before Le or an index reads from it.
QByteArray Resource(const char* name) {
    QFile f(QStringLiteral(":/pdxscribe/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads n bytes, at most 4, lowest byte first. The bytes 16 02 in hex give (2 << 8) | 22 = 534.
// The cast keeps a byte above 127 from being sign-extended.
std::uint32_t Le(const QByteArray& b, int at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

}  // namespace

TEST(Resources, BannersAre534By236At32BitsPerPixel) {
    for (const char* name : {"banner.bmp", "config_banner.bmp"}) {
        SCOPED_TRACE(name);
        const QByteArray b = Resource(name);
        // A 14-byte file header plus a 40-byte info header, which covers the offsets read below.
        ASSERT_GE(b.size(), 54);
        EXPECT_EQ(b.left(2), QByteArray("BM"));
        EXPECT_EQ(Le(b, 2, 4), static_cast<std::uint32_t>(b.size()));
        EXPECT_EQ(Le(b, 18, 4), 534u);
        EXPECT_EQ(Le(b, 22, 4), 236u);
        EXPECT_EQ(Le(b, 28, 2), 32u);  // bits per pixel
        EXPECT_EQ(Le(b, 30, 4), 0u);   // uncompressed
        const QImage img = QImage::fromData(b, "BMP");
        EXPECT_EQ(img.size(), QSize(534, 236));
    }
    EXPECT_NE(Resource("banner.bmp"), Resource("config_banner.bmp"));
}

TEST(Resources, TheIconIs32By32In16Colours) {
    const QByteArray png = Resource("pdxscribe.png");
    // The 8-byte signature plus the 25-byte IHDR chunk.
    ASSERT_GE(png.size(), 33);
    EXPECT_EQ(static_cast<std::uint8_t>(png[24]), 4);  // bit depth
    EXPECT_EQ(static_cast<std::uint8_t>(png[25]), 3);  // palette colours
    const QImage img = QImage::fromData(png, "PNG");
    EXPECT_EQ(img.size(), QSize(32, 32));
    EXPECT_EQ(img.colorCount(), 16);

    const QByteArray ico = Resource("pdxscribe.ico");
    // A 6-byte header and one 16-byte directory entry make 22; the 40-byte bitmap header follows.
    ASSERT_GE(ico.size(), 22 + 40);
    EXPECT_EQ(Le(ico, 2, 2), 1u);  // an icon
    EXPECT_EQ(static_cast<std::uint8_t>(ico[6]), 32);
    EXPECT_EQ(static_cast<std::uint8_t>(ico[8]), 16);  // colours
    EXPECT_EQ(Le(ico, 22 + 14, 2), 4u);                // bits per pixel
    const QImage from_ico = QImage::fromData(ico, "ICO");
    EXPECT_EQ(from_ico.size(), QSize(32, 32));
    // Both files hold the same picture.
    EXPECT_EQ(from_ico.convertToFormat(QImage::Format_RGB32), img.convertToFormat(QImage::Format_RGB32));
}
