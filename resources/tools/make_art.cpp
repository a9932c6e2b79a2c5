// Draws the program's pictures and writes them into a folder:
//   banner.bmp         534 x 236, 32 bits per pixel: the main window's banner
//   config_banner.bmp  534 x 236, 32 bits per pixel: the colour dialog's side bar
//   pdxscribe.png      32 x 32, 4 bits per pixel, the 16 standard colours
//   pdxscribe.ico      the same icon as a 4-bit icon file
// Usage: pdx_make_art <folder>. The files are committed; run this only to
// change them (it needs the Liberation fonts).
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as bitmap and icon files store numbers: 0x1234 becomes 34 12.
void put16(Bytes& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// High byte first, the order PNG uses for lengths, sizes and checksums.
void put32be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}

bool write_file(const QString& path, const Bytes& b) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A short write counts as failure too, not only a file that cannot be opened.
    return f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size())) ==
           static_cast<qint64>(b.size());
}

// A bottom-up BI_RGB bitmap of 32 bits per pixel (blue, green, red, 0xFF).
Bytes bmp32(const QImage& src) {
    // Fixes the layout at one QRgb per pixel, which the cast of the scan line below relies on.
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    // Rows of 4-byte pixels need no padding. For 534 x 236 this is 504096 bytes, and with the 54
    // bytes of headers the file has 504150.
    const std::uint32_t w = img.width(), h = img.height(), data = w * h * 4;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    put32(b, 14 + 40 + data);
    put32(b, 0);
    put32(b, 14 + 40);
    put32(b, 40);
    put32(b, w);
    // A positive height tells readers that the bottom row comes first, matching the loop below.
    put32(b, h);
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, data);
    put32(b, 3780);  // 96 pixels per inch
    put32(b, 3780);
    put32(b, 0);
    put32(b, 0);
    for (int y = static_cast<int>(h) - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            b.push_back(qBlue(row[x]));
            b.push_back(qGreen(row[x]));
            b.push_back(qRed(row[x]));
            b.push_back(0xFF);
        }
    }
    return b;
}

// The 16 standard colours, in their usual order.
const std::array<QRgb, 16> kPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
// The order must match kPalette, since these names are used as indexes into it.
enum { Black, Maroon, Green, Olive, Navy, Purple, Teal, Gray, Silver, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White };

// Each pixel's palette index; the icon is drawn with palette colours only.
std::vector<std::uint8_t> indexes(const QImage& img) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Pixels go row by row from the top left, so the index of (x, y) is y * width + x;
            // png4 and ico4 depend on that order.
            const QRgb c = img.pixel(x, y) | 0xFF000000u;
            // The start value is above the largest possible distance, 3 * 255 * 255 = 195075, so
            // the first colour is always taken.
            int best = 0, best_d = 1 << 30;
            for (int i = 0; i < 16; ++i) {
                const int dr = qRed(c) - qRed(kPalette[i]), dg = qGreen(c) - qGreen(kPalette[i]),
                          db = qBlue(c) - qBlue(kPalette[i]);
                const int d = dr * dr + dg * dg + db * db;
                // The strict comparison keeps the lower index on a tie. For example (200, 200,
                // 200) is 3 * 64 = 192 away from Silver, its nearest colour, and gives 8.
                if (d < best_d) best_d = d, best = i;
            }
            out.push_back(static_cast<std::uint8_t>(best));
        }
    return out;
}

// The usual reflected CRC-32, bit by bit. Inverting on entry undoes the inversion on exit, so
// passing an earlier result as crc continues over further bytes.
std::uint32_t crc32(const std::uint8_t* p, size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    // The length counts the data alone, while the checksum below covers the type as well. An empty
    // chunk such as IEND therefore has length 0 but still a real checksum.
    put32be(out, static_cast<std::uint32_t>(data.size()));
    // Exactly four characters are read from type, whatever its length.
    Bytes td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.insert(out.end(), td.begin(), td.end());
    put32be(out, crc32(td.data(), td.size()));
}

// A palette PNG of 4 bits per pixel.
Bytes png4(int w, int h, const std::vector<std::uint8_t>& idx) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    // Bit depth 4 and colour type 3 (palette), then the default compression and filter methods and
    // no interlacing.
    ihdr.insert(ihdr.end(), {4, 3, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    Bytes plte;
    for (QRgb c : kPalette) plte.insert(plte.end(), {static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)), static_cast<std::uint8_t>(qBlue(c))});
    png_chunk(out, "PLTE", plte);
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        // Every PNG row starts with its filter type; 0 means the bytes are stored unfiltered.
        raw.append('\0');
        // Two pixels share a byte with the left one in the high half: indexes 5 and 12 give 0x5C.
        // An odd width leaves the last low half 0. At 32 x 32 the raw data is 32 * 17 = 544 bytes.
        for (int x = 0; x < w; x += 2)
            raw.append(static_cast<char>((idx[y * w + x] << 4) | (x + 1 < w ? idx[y * w + x + 1] : 0)));
    }
    // What remains after those four bytes is a plain zlib stream, just what IDAT holds.
    const QByteArray z = qCompress(raw, 9).mid(4);  // qCompress puts the length first
    png_chunk(out, "IDAT", Bytes(z.begin(), z.end()));
    png_chunk(out, "IEND", {});
    return out;
}

// A one-image icon file, 4 bits per pixel, fully opaque.
Bytes ico4(int w, int h, const std::vector<std::uint8_t>& idx) {
    // Both kinds of row are rounded up to a multiple of 4 bytes: a width of 32 gives 16 bytes of
    // colour and 4 of mask.
    const std::uint32_t row = ((w * 4 + 31) / 32) * 4, mask_row = ((w + 31) / 32) * 4;
    // Header, palette, colour rows and mask rows; at 32 x 32 this is 40 + 64 + 512 + 128 = 744.
    const std::uint32_t image = 40 + 16 * 4 + row * h + mask_row * h;
    Bytes b;
    put16(b, 0);
    // Type 1 means icon, and the next field is the number of images.
    put16(b, 1);
    put16(b, 1);
    // Width and height get one byte each here, so this form suits sizes up to 255.
    b.insert(b.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h), 16, 0});
    put16(b, 1);
    put16(b, 4);
    put32(b, image);
    // The image starts right after the 6-byte file header and its single 16-byte directory entry.
    put32(b, 6 + 16);
    put32(b, 40);
    put32(b, w);
    // Icon images count the colour rows and the mask rows together, so 32 rows are declared as 64.
    put32(b, h * 2);
    put16(b, 1);
    put16(b, 4);
    put32(b, 0);
    put32(b, row * h + mask_row * h);
    put32(b, 0);
    put32(b, 0);
    put32(b, 16);
    put32(b, 0);
    // Blue comes first here, unlike in the PNG palette, and each entry is padded to four bytes.
    for (QRgb c : kPalette) b.insert(b.end(), {static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qGreen(c)), static_cast<std::uint8_t>(qRed(c)), 0});
    // Bottom row first, as in bmp32, although idx starts at the top.
    for (int y = h - 1; y >= 0; --y) {
        Bytes r;
        for (int x = 0; x < w; x += 2)
            r.push_back(static_cast<std::uint8_t>((idx[y * w + x] << 4) | (x + 1 < w ? idx[y * w + x + 1] : 0)));
        // Fills the row up to its 4-byte boundary; the offsets of later rows depend on it.
        r.resize(row, 0);
        b.insert(b.end(), r.begin(), r.end());
    }
    // A mask bit of 0 shows the colour pixel, so all zeros make the icon opaque.
    b.insert(b.end(), mask_row * h, 0);
    return b;
}

QFont font(const char* family, int px, bool bold) {
    QFont f(QString::fromLatin1(family));
    // Sized in pixels, so the text keeps its place whatever resolution the image reports.
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void shadowed_text(QPainter& p, QPointF at, const QString& text, const QColor& color, int blur) {
    // Draws the farthest copy first and the text last. With blur 4 the offsets run from (3.2, 4)
    // down to (0.8, 1), and the translucent copies darken where they overlap. The point is the
    // text's baseline, not its top.
    for (int i = blur; i >= 1; --i) {
        p.setPen(QColor(0, 0, 0, 40));
        p.drawText(at + QPointF(i * 0.8, i), text);
    }
    p.setPen(color);
    p.drawText(at, text);
}

// A table card: header band, rows, column rules; its top-left at (x, y).
void table_card(QPainter& p, QRectF r, const QColor& header, const QColor& key) {
    QPainterPath card;
    card.addRoundedRect(r, 8, 8);
    p.fillPath(card.translated(4, 5), QColor(0, 0, 0, 70));
    p.fillPath(card, QColor(250, 252, 255));
    p.save();
    // Keeps the square header and row fills inside the rounded corners. The shadow is painted
    // before this because it lies partly outside the card.
    p.setClipPath(card);
    // Five equal rows share the space under the header: a card 134 high gives (134 - 26) / 5 =
    // 21.6 each.
    const double head = 26, row = (r.height() - head) / 5;
    p.fillRect(QRectF(r.left(), r.top(), r.width(), head), header);
    for (int i = 0; i < 5; ++i)
        if (i % 2 == 1) p.fillRect(QRectF(r.left(), r.top() + head + i * row, r.width(), row), QColor(228, 238, 246));
    p.setPen(QPen(QColor(170, 190, 210), 1));
    // Column borders as fractions of the width. They must agree with starts and widths below,
    // where each width is the gap to the next start: 0.66 - 0.30 = 0.36.
    const double cols[] = {0.30, 0.66};
    for (double c : cols) p.drawLine(QPointF(r.left() + r.width() * c, r.top() + head), QPointF(r.left() + r.width() * c, r.bottom()));
    for (int i = 1; i < 5; ++i) p.drawLine(QPointF(r.left(), r.top() + head + i * row), QPointF(r.right(), r.top() + head + i * row));
    // Header captions and cell "text" as bars.
    p.setFont(font("Liberation Sans", 11, true));
    p.setPen(Qt::white);
    const char* names[] = {"FIELD", "TYPE", "SIZE"};
    const double starts[] = {0.0, 0.30, 0.66};
    for (int c = 0; c < 3; ++c)
        p.drawText(QRectF(r.left() + r.width() * starts[c] + 8, r.top(), 60, head), Qt::AlignVCenter, QString::fromLatin1(names[c]));
    const double lens[5][3] = {{0.7, 0.5, 0.3}, {0.5, 0.8, 0.4}, {0.8, 0.4, 0.2}, {0.6, 0.6, 0.5}, {0.4, 0.7, 0.3}};
    const double widths[] = {0.30, 0.36, 0.34};
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 3; ++c) {
            // Leaves 8 pixels free on both sides of the cell before scaling. In a card 168 wide
            // the first cell has 168 * 0.30 - 16 = 34.4, and its bar takes 0.7 of that, about 24.
            const double x = r.left() + r.width() * starts[c] + 8, w = (r.width() * widths[c] - 16) * lens[i][c];
            // Centres the bar, which is 6 high, within its row.
            const double y = r.top() + head + i * row + row / 2 - 3;
            QPainterPath bar;
            bar.addRoundedRect(QRectF(x, y, w, 6), 3, 3);
            p.fillPath(bar, c == 0 && i == 0 ? key : QColor(120, 140, 165));
        }
    // Lifts the clip, so the outline is drawn at its full width.
    p.restore();
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.drawPath(card);
}

QImage banner() {
    QImage img(534, 236, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 534, 236);
    bg.setColorAt(0.0, QColor(12, 34, 64));
    bg.setColorAt(0.55, QColor(18, 74, 110));
    bg.setColorAt(1.0, QColor(26, 128, 140));
    // The layers go from back to front: gradient, grid, glow, card, sheet, text. Moving a step
    // changes what covers what.
    p.fillRect(img.rect(), bg);
    // A faint grid over the background.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int x = 0; x < 534; x += 22) p.drawLine(x, 0, x, 236);
    for (int y = 0; y < 236; y += 22) p.drawLine(0, y, 534, y);
    QRadialGradient glow(420, 110, 200);
    glow.setColorAt(0, QColor(120, 220, 230, 70));
    // The same colour with alpha 0, so the glow fades out at radius 200 without a visible edge.
    glow.setColorAt(1, QColor(120, 220, 230, 0));
    p.fillRect(img.rect(), glow);

    table_card(p, QRectF(338, 34, 168, 134), QColor(232, 150, 48), QColor(232, 150, 48));
    // Source lines coming out of the table.
    QPainterPath sheet;
    // Overlaps the lower left of the card, which spans x 338 to 506 and y 34 to 168, and so has to
    // be painted after it.
    const QRectF s(300, 142, 150, 70);
    sheet.addRoundedRect(s, 6, 6);
    p.fillPath(sheet.translated(3, 4), QColor(0, 0, 0, 70));
    p.fillPath(sheet, QColor(28, 36, 48));
    const QColor code[] = {QColor(120, 200, 255), QColor(250, 200, 90), QColor(160, 230, 140), QColor(230, 130, 200)};
    const double lens[] = {0.55, 0.8, 0.65, 0.4, 0.7};
    for (int i = 0; i < 5; ++i) {
        // The first and last bars start at the margin and the three between are indented, like a
        // block of code.
        const double indent = (i == 0 || i == 4) ? 0 : 12;
        QPainterPath bar;
        // The indent also comes off the available width: the second bar is (150 - 30 - 12) * 0.8 =
        // 86.4 long.
        bar.addRoundedRect(QRectF(s.left() + 10 + indent, s.top() + 9 + i * 11.5, (s.width() - 30 - indent) * lens[i], 5), 2.5, 2.5);
        p.fillPath(bar, code[i % 4]);
    }
    p.setFont(font("Liberation Mono", 11, true));
    p.setPen(QColor(250, 200, 90));
    p.drawText(QRectF(s.right() - 40, s.top() + 2, 36, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("C++"));

    p.setFont(font("Liberation Sans", 56, true));
    shadowed_text(p, QPointF(26, 112), QStringLiteral("pdxscribe"), Qt::white, 4);
    p.setPen(QPen(QColor(232, 150, 48), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 128), QPointF(140, 128));
    p.setFont(font("Liberation Sans", 17, false));
    p.setPen(QColor(200, 235, 245));
    p.drawText(QPointF(30, 156), QStringLiteral("Paradox tables to C++ source"));
    p.setFont(font("Liberation Sans", 12, false));
    p.setPen(QColor(150, 195, 215));
    p.drawText(QPointF(30, 178), QStringLiteral("fields \u00b7 indexes \u00b7 validity checks"));
    // Painting has to end before the image is handed back, while the painter still refers to it.
    p.end();
    return img;
}

QImage config_banner() {
    QImage img(534, 236, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 0, 236);
    bg.setColorAt(0.0, QColor(58, 30, 76));
    bg.setColorAt(1.0, QColor(150, 52, 86));
    p.fillRect(img.rect(), bg);
    QRadialGradient glow(120, 40, 260);
    glow.setColorAt(0, QColor(255, 190, 120, 80));
    glow.setColorAt(1, QColor(255, 190, 120, 0));
    p.fillRect(img.rect(), glow);

    // A dialog sketch: a side bar in lime beside a window.
    QPainterPath win;
    const QRectF w(300, 30, 206, 150);
    win.addRoundedRect(w, 8, 8);
    p.fillPath(win.translated(4, 5), QColor(0, 0, 0, 80));
    p.fillPath(win, QColor(240, 240, 244));
    p.save();
    // As in table_card, the clip holds the title band and side bar within the rounded window until
    // the restore.
    p.setClipPath(win);
    p.fillRect(QRectF(w.left(), w.top(), w.width(), 20), QColor(70, 80, 110));
    // The same green as the swatch beside the clLime label below; change them together.
    p.fillRect(QRectF(w.left(), w.top() + 20, 52, w.height() - 20), QColor(0, 255, 0));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.drawLine(QPointF(w.left() + 1, w.top() + 21), QPointF(w.left() + 51, w.top() + 21));
    p.setPen(QPen(QColor(0, 110, 0), 1));
    p.drawLine(QPointF(w.left() + 51, w.top() + 21), QPointF(w.left() + 51, w.bottom()));
    for (int i = 0; i < 5; ++i) {
        QPainterPath b;
        // The tops are 18 apart from y = 60, so the fifth button ends at 145, above the window's
        // bottom edge at 180.
        b.addRoundedRect(QRectF(w.left() + 6, w.top() + 30 + i * 18, 40, 13), 3, 3);
        p.fillPath(b, QColor(225, 225, 230));
    }
    // The chooser, opened.
    QPainterPath field;
    field.addRoundedRect(QRectF(w.left() + 64, w.top() + 32, 120, 18), 3, 3);
    p.fillPath(field, Qt::white);
    p.setPen(QColor(140, 140, 150));
    p.drawPath(field);
    p.fillRect(QRectF(w.left() + 68, w.top() + 36, 18, 10), QColor(0, 255, 0));
    p.setFont(font("Liberation Sans", 11, false));
    p.setPen(QColor(30, 30, 40));
    p.drawText(QPointF(w.left() + 92, w.top() + 45), QStringLiteral("clLime"));
    p.restore();
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.drawPath(win);

    // The standard colours as chips, two rows of eight.
    for (int i = 0; i < 16; ++i) {
        // Column is i % 8 and row is i / 8: chip 9 lands at x = 58, y = 180. The last column ends
        // at 262, clear of the window at 300.
        const QRectF chip(28 + (i % 8) * 30, 150 + (i / 8) * 30, 24, 24);
        QPainterPath c;
        c.addRoundedRect(chip, 5, 5);
        p.fillPath(c.translated(2, 2), QColor(0, 0, 0, 70));
        p.fillPath(c, QColor(kPalette[i]));
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.drawPath(c);
    }
    p.setFont(font("Liberation Sans", 46, true));
    shadowed_text(p, QPointF(26, 82), QStringLiteral("pdxscribe"), Qt::white, 3);
    p.setFont(font("Liberation Sans", 18, false));
    p.setPen(QColor(255, 214, 170));
    p.drawText(QPointF(30, 114), QStringLiteral("side-bar colour"));
    p.end();
    return img;
}

// 32 x 32 in the 16 standard colours: a table sheet with a pencil.
QImage icon() {
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(kPalette[Teal]);
    QPainter p(&img);
    // Smoothing would mix in colours outside the palette, which indexes() would then round to the
    // nearest entry.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(kPalette[Black]));
    p.fillRect(QRect(0, 0, 32, 32), QColor(kPalette[Teal]));
    // An outline reaches one pixel beyond the given size, so 31 covers pixels 0 to 31.
    p.drawRect(QRect(0, 0, 31, 31));
    p.fillRect(QRect(4, 4, 22, 24), QColor(kPalette[White]));
    p.fillRect(QRect(4, 4, 22, 6), QColor(kPalette[Navy]));
    p.setPen(QColor(kPalette[Silver]));
    for (int y = 14; y < 28; y += 4) p.drawLine(5, y, 25, y);
    p.drawLine(11, 10, 11, 27);
    p.drawLine(18, 10, 18, 27);
    p.setPen(QColor(kPalette[Black]));
    // Drawn after the rules so that the border lies over their ends.
    p.drawRect(QRect(4, 4, 22, 24));
    p.fillRect(QRect(6, 6, 4, 2), QColor(kPalette[Yellow]));
    // The pencil, from lower left to upper right.
    for (int i = 0; i < 14; ++i) {
        // Runs from (14, 27) up to (27, 14), one pixel right and up at a time.
        const int x = 14 + i, y = 27 - i;
        // By position along the pencil: 0 and 1 are black, 2 and 3 silver, 4 to 11 yellow, 12 and
        // 13 red.
        p.setPen(QColor(kPalette[i < 2 ? Black : i < 4 ? Silver : i < 12 ? Yellow : Red]));
        p.drawPoint(x, y);
        p.drawPoint(x + 1, y);
        p.drawPoint(x, y - 1);
        if (i >= 4 && i < 12) {
            p.setPen(QColor(kPalette[Olive]));
            p.drawPoint(x + 1, y - 1);
        }
    }
    p.end();
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is made, which picks the platform plugin; with it
    // the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdx_make_art <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QImage ic = icon();
    // The PNG and the icon file share this one index list, so they show the same pixels.
    const auto idx = indexes(ic);
    // Stops at the first failure; files written before it stay in the folder.
    const bool ok = write_file(dir.filePath("banner.bmp"), bmp32(banner())) &&
                    write_file(dir.filePath("config_banner.bmp"), bmp32(config_banner())) &&
                    write_file(dir.filePath("pdxscribe.png"), png4(32, 32, idx)) &&
                    write_file(dir.filePath("pdxscribe.ico"), ico4(32, 32, idx));
    if (!ok) {
        std::fprintf(stderr, "pdx_make_art: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
