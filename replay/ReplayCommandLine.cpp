/*
 * Turns the program's arguments into one checked request, or into an exit status and a line of
 * text. The parser only splits the arguments; the rules on which options go together and which
 * values are allowed are applied here, step by step, and the first one broken ends the parse. The
 * result's run flag is set last, so the other fields count only when it is true. Times given in
 * seconds leave here as whole microseconds.
 */
#include "replay/ReplayCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

// The longest --from that is still a count of microseconds with room to spare: 100 000 years.
constexpr double kMostFromSeconds = 100000.0 * 365.25 * 24 * 3600;

// Adds no line end, so callers bring their own; the text is converted to the terminal's local
// encoding.
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// A number of at least 0 (and at most most), or nothing.
std::optional<double> readNonNegative(const QString &text, double most)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > most) {
        return std::nullopt;
    }
    return value;
}

// HOST:PORT, where HOST is a name, an IPv4 address or an IPv6 address in brackets. An empty
// text in error when it is one.
QString readTarget(const QString &target, QString &host, std::uint16_t &port)
{
    // The last colon divides host from port, because an IPv6 address has colons of its own:
    // "[::1]:5000" splits into "[::1]" and "5000".
    const qsizetype colon = target.lastIndexOf(u':');
    if (colon < 0) {
        return QStringLiteral("--to wants HOST:PORT, not '%1'").arg(target);
    }
    host = target.left(colon);
    // The brackets belong to the notation, not to the address: the name lookup wants "::1".
    // ReplayConnection puts them back for its messages.
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    // Checked after the brackets are gone, so that "[]:5000" is refused just like ":5000".
    if (host.isEmpty()) {
        return QStringLiteral("--to '%1' names no host").arg(target);
    }
    const QString portText = target.mid(colon + 1);
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    // toUInt alone is too lenient, as it takes a sign such as "+80"; only plain digits pass here.
    // With the range check below, 0 and 65536 are refused and the cast to 16 bits loses nothing.
    const bool digitsOnly =
        !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digitsOnly || number < 1 || number > 65535) {
        return QStringLiteral("the port in --to '%1' must be a number from 1 to 65535").arg(target);
    }
    port = static_cast<std::uint16_t>(number);
    return QString();
}

} // namespace

// Checks in a fixed order: syntax, help and version, the file, the task, the options that fit the
// task, then their values. Each early return leaves run false, and only usageError changes
// exitStatus, so help and version end with 0.
ReplayCommandLine ReplayCommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends a recording of the relay's source to a relay, with the spacing it was "
        "received with, as the scoring system would; or tells what a recording holds."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption to(
        QStringLiteral("to"),
        QStringLiteral("Connects to the relay's source port at HOST:PORT and sends the "
                       "recording's chunks."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption speed(
        QStringLiteral("speed"),
        QStringLiteral("With --to: X times the recorded speed; 0 sends as fast as the "
                       "connection takes the chunks (default 1)."),
        QStringLiteral("X"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("With --to: begins at the first chunk at or after SECONDS into the run."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption loop(QStringLiteral("loop"),
                                  QStringLiteral("With --to: starts over at the end, on the "
                                                 "same connection, until stopped."));
    const QCommandLineOption maxGap(
        QStringLiteral("max-gap"),
        QStringLiteral("With --to or --info: the longest gap between records that a replay "
                       "takes, in seconds (default 86400, a day); --to refuses a recording with "
                       "a longer one, whose times are not to be trusted."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption info(QStringLiteral("info"),
                                  QStringLiteral("Prints the source, start, duration, bytes, "
                                                 "chunks and longest gap of the run."));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Checks every record; exits with 1 at the first damaged one."));
    const QCommandLineOption raw(
        QStringLiteral("raw"), QStringLiteral("Writes the chunks' bare bytes to standard output."));
    const QCommandLineOption skipDamaged(
        QStringLiteral("skip-damaged"),
        QStringLiteral("Goes on after a damaged record, leaving its bytes out."));
    parser.addOptions({to, speed, from, loop, maxGap, info, verify, raw, skipDamaged});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The recording."));

    ReplayCommandLine result;
    // Prints the one line of error and returns a copy of result, so that a check can report and
    // leave in a single statement. Fields filled in before the error stay in that copy, but run is
    // still false.
    const auto usageError = [&result](const QString &error) {
        print(stderr, QCoreApplication::applicationName() + QStringLiteral(": ") + error +
                          QStringLiteral(" (see --help)\n"));
        result.exitStatus = kUsageError;
        return result;
    };
    // parse() rather than process(), which would print and end the program by itself. Help and
    // version therefore have to be handled by hand below.
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    // Comes before the checks on file and task, so that --help alone is no error. An unknown
    // option beside it still is, since parse() has failed by then.
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout, QCoreApplication::applicationName() + u' ' +
                          QCoreApplication::applicationVersion() + u'\n');
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        return usageError(QStringLiteral("no recording named: FILE is missing"));
    }
    if (files.size() > 1) {
        return usageError(
            QStringLiteral("one recording at a time: '%1' is one too many").arg(files[1]));
    }
    // Counts the kinds of task named, not how often: --info --verify gives 2 and a lone FILE gives
    // 0, both refused, while --to given twice still counts as 1.
    const int tasks = int(parser.isSet(to)) + int(parser.isSet(info)) + int(parser.isSet(verify)) +
                      int(parser.isSet(raw));
    if (tasks != 1) {
        return usageError(QStringLiteral("say what to do: one of --to HOST:PORT, --info, "
                                         "--verify and --raw"));
    }
    if (!parser.isSet(to)) {
        // An option that would have no effect is refused rather than ignored, so that nobody
        // believes it was heeded.
        for (const QCommandLineOption &replayOnly : {speed, from, loop}) {
            if (parser.isSet(replayOnly)) {
                return usageError(QStringLiteral("--%1 goes with --to only")
                                      .arg(replayOnly.names().constFirst()));
            }
        }
    }
    if (parser.isSet(maxGap) && !parser.isSet(to) && !parser.isSet(info)) {
        return usageError(QStringLiteral("--max-gap goes with --to or --info only"));
    }
    if (parser.isSet(maxGap)) {
        // The upper limit keeps the conversion below in range: 100 000 years are about 3.16e12
        // seconds, thus 3.16e18 microseconds, while a signed 64-bit integer ends near 9.22e18.
        const std::optional<double> value = readNonNegative(parser.value(maxGap), kMostFromSeconds);
        if (!value) {
            return usageError(
                QStringLiteral("--max-gap wants a number of seconds of 0 or more, not '%1'")
                    .arg(parser.value(maxGap)));
        }
        // Rounded to the nearest microsecond, not cut off: 1.5 becomes 1500000. A 0 is allowed and
        // replaces the default of a day.
        result.maxGapMicros = std::llround(*value * 1e6);
    }
    result.file = files[0];
    result.skipDamaged = parser.isSet(skipDamaged);
    // Exactly one task is set at this point, so the last branch can only be --to.
    if (parser.isSet(info)) {
        result.task = Task::Info;
    } else if (parser.isSet(verify)) {
        result.task = Task::Verify;
    } else if (parser.isSet(raw)) {
        result.task = Task::Raw;
    } else {
        result.task = Task::Replay;
        // May have filled in host before it finds the port wrong; the error return keeps run
        // false, so that half-read target is not used.
        const QString targetError = readTarget(parser.value(to), result.host, result.port);
        if (!targetError.isEmpty()) {
            return usageError(targetError);
        }
        if (parser.isSet(speed)) {
            // Any finite number will do, as the speed is kept as a double and not converted to an
            // integer here. Left out, it stays at the default of 1.
            const std::optional<double> value =
                readNonNegative(parser.value(speed), std::numeric_limits<double>::max());
            if (!value) {
                return usageError(QStringLiteral("--speed wants a number of 0 or more, not '%1'")
                                      .arg(parser.value(speed)));
            }
            result.speed = *value;
        }
        if (parser.isSet(from)) {
            const std::optional<double> value =
                readNonNegative(parser.value(from), kMostFromSeconds);
            if (!value) {
                return usageError(
                    QStringLiteral("--from wants a number of seconds of 0 or more, not '%1'")
                        .arg(parser.value(from)));
            }
            // Has the same limit as --max-gap, so this product fits as well.
            result.fromMicros = std::llround(*value * 1e6);
        }
        result.loop = parser.isSet(loop);
    }
    // Reached only when each check has passed; a new check belongs above this line.
    result.run = true;
    return result;
}
