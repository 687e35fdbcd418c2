#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// How a serial line is driven, as an operator writes it: "9600,8N1" (speed in baud, data bits,
// parity N, E or O, stop bits), then ",rtscts" for hardware flow control and ",rs485" for the
// transmitter's direction driven by the kernel (TIOCSRS485), in either order. A list read back
// from the settings file ("9600, 8N1") is the same value. Plain data; any thread.
struct SerialLineSettings
{
    enum class Parity { None, Even, Odd };

    // The speeds a line may be set to: what UARTs and USB adapters offer, and no further.
    static constexpr std::int32_t kLowestSpeed = 50;
    static constexpr std::int32_t kHighestSpeed = 4000000;
    // Longer text is no line setting; it is refused before it is split.
    static constexpr int kMaxTextLength = 64;

    std::int32_t speed = 9600; // baud
    int dataBits = 8;          // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1;    // 1 or 2
    bool rtsCts = false; // RTS/CTS flow control: the board may hold the line
    bool rs485 = false;  // the kernel turns the RS-485 transmitter on while it sends

    // Reads text; empty text is the default, 9600,8N1. Nothing, with why in reason (a phrase
    // that names what is wrong), when the text is no line setting.
    static std::optional<SerialLineSettings> parse(const QString &text, QString &reason);
    // As parse() reads it: "115200,8E1,rtscts".
    QString text() const;
    // The bytes the line carries per second at most: each byte takes a start bit, its data
    // bits, the parity bit and its stop bits.
    double bytesPerSecond() const;

    bool operator==(const SerialLineSettings &) const = default;
};
