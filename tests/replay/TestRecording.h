#pragma once

// Recordings made by the tests themselves, byte by byte from the documented layout, with a
// CRC32C of their own: they share no code with the relay's writer or reader, so that the two
// sides cannot agree on a mistake.

#include <QFile>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace testrecording {

// CRC32C, bit by bit: slow, and plainly the textbook's.
inline std::uint32_t crc32c(std::uint32_t crc, const std::string &bytes)
{
    crc = ~crc;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x82f63b78u : crc >> 1;
        }
    }
    return ~crc;
}

inline std::string littleEndian(std::uint64_t value, int bytes)
{
    std::string text;
    for (int k = 0; k < bytes; ++k) {
        text += static_cast<char>((value >> (8 * k)) & 0xff);
    }
    return text;
}

// A recording as its writer would leave it, record by record, with where each record begins.
class Encoder
{
public:
    static constexpr std::int64_t kStartMicros = 1714588200123456; // 2024-05-01T18:30:00.123456Z

    explicit Encoder(const std::string &source = "10.1.2.3:4001",
                     const std::string &version = "1.0.0.3")
    {
        m_bytes = std::string("TQREC\r\n\x1a", 8) + littleEndian(1, 2) + littleEndian(0, 2) +
                  littleEndian(static_cast<std::uint64_t>(kStartMicros), 8) +
                  littleEndian(source.size(), 2) + source + littleEndian(version.size(), 2) +
                  version;
        m_bytes += littleEndian(crc32c(0, m_bytes), 4);
    }

    Encoder &chunk(std::int64_t timeMicros, const std::string &bytes)
    {
        m_chunkBytes += bytes.size();
        return record(1, timeMicros, bytes);
    }
    // The end record, counting every chunk byte so far.
    Encoder &end(std::int64_t timeMicros)
    {
        return record(2, timeMicros, littleEndian(m_chunkBytes, 8));
    }

    std::string &bytes() { return m_bytes; }
    const std::string &bytes() const { return m_bytes; }
    // Where record k (from 0) begins.
    std::int64_t offset(std::size_t k) const { return m_offsets.at(k); }
    std::size_t headerBytes() const { return static_cast<std::size_t>(m_offsets.front()); }

private:
    Encoder &record(std::uint8_t type, std::int64_t timeMicros, const std::string &payload)
    {
        const std::string covered = std::string(1, static_cast<char>(type)) +
                                    littleEndian(payload.size(), 4) +
                                    littleEndian(static_cast<std::uint64_t>(timeMicros), 8);
        m_offsets.push_back(static_cast<std::int64_t>(m_bytes.size()));
        m_bytes += std::string("\xd4QR\xa5", 4) + covered +
                   littleEndian(crc32c(crc32c(0, covered), payload), 4) + payload;
        return *this;
    }

    std::string m_bytes;
    std::vector<std::int64_t> m_offsets;
    std::uint64_t m_chunkBytes = 0;
};

inline void writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace testrecording
