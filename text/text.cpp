#include "text/text.h"

#include <array>
#include <cstring>

#include <QLocale>
#include <QStringDecoder>

namespace qv {

namespace {

// Windows-1252 where it differs from Latin-1; its five unassigned bytes map to the C1 controls,
// as Windows itself maps them.
constexpr std::array<char16_t, 32> cp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D,
    0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(const unsigned char* bytes, std::size_t size)
{
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        out[i] = b >= 0x80 && b < 0xA0 ? QChar(cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

}  // namespace

QByteArray bytesFromText(const QString& text) { return text.toUtf8(); }

QByteArray fileNameBytes(const QString& name) { return name.toUtf8(); }

Buffer zeroTerminatedBytes(const QString& text)
{
    QByteArray bytes = bytesFromText(text);
    Buffer copy(static_cast<std::size_t>(bytes.size()) + 1);
    std::memcpy(copy.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return copy;
}

void wipeText(QString& text)
{
    if (text.isDetached())
        wipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

QString textFromBytes(const char* bytes, std::size_t size)
{
    // A byte order mark is text like any other here, kept rather than dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    if (!utf8.hasError())
        return text;
    wipeText(text);
    return fromWindows1252(reinterpret_cast<const unsigned char*>(bytes), size);
}

QString textFromBytes(std::string_view bytes) { return textFromBytes(bytes.data(), bytes.size()); }

QString sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kib = 1024;
    if (bytes < kib)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    // Whole hundredths of the unit, rounded up: the remainder's share, taken before it can pass
    // 64 bits (a remainder is below 2^50, times 100 below 2^57).
    std::size_t unit = 0;
    std::uint64_t size = kib;
    std::uint64_t hundredths = 0;
    for (;; ++unit, size *= kib) {
        const std::uint64_t whole = bytes / size;
        const std::uint64_t rest = bytes % size;
        hundredths = whole * 100 + (rest * 100 + size - 1) / size;
        // 1023.999 rounds up to 1024.00: told in the next unit instead.
        if (hundredths < 1024 * 100 || unit + 1 == std::size(units))
            break;
    }
    const QLocale locale;  // its decimal point
    return QStringLiteral("%1%2%3 %4")
        .arg(QString::number(hundredths / 100), locale.decimalPoint())
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'))
        .arg(QLatin1StringView(units[unit]));
}

}  // namespace qv
