#include "fuzz/FuzzTargets.h"
#include "status/HttpRequestReader.h"

#include <QByteArray>

#include <algorithm>

namespace {

struct Reading
{
    HttpRequestReader::Outcome outcome = HttpRequestReader::Outcome::NeedMore;
    HttpRequestReader reader;
};

// Feeds bytes to a reader as a client's reads would bring them: step bytes at a time (all at
// once for a step of 0), stopping once the request is complete or refused.
Reading readInSteps(const QByteArray &bytes, qsizetype step)
{
    Reading reading;
    QByteArray input;
    qsizetype next = 0;
    do {
        const qsizetype take = step == 0 ? bytes.size() : std::min(step, bytes.size() - next);
        input.append(bytes.sliced(next, take));
        next += take;
        reading.outcome = reading.reader.read(input);
    } while (reading.outcome == HttpRequestReader::Outcome::NeedMore && next < bytes.size());
    return reading;
}

} // namespace

int fuzzHttpRequest(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    using Outcome = HttpRequestReader::Outcome;
    // The first byte says how the rest is cut into reads.
    const qsizetype step = data[0] % 17;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1),
                           static_cast<qsizetype>(size - 1));
    const Reading whole = readInSteps(bytes, 0);
    const Reading cut = readInSteps(bytes, step);

    // However the bytes arrive, the request is read the same.
    fuzzCheck(whole.outcome == cut.outcome, "the outcome depends on how the bytes were cut");
    if (whole.outcome == Outcome::Refused) {
        fuzzCheck(whole.reader.refusal() == cut.reader.refusal(),
                  "the refusal depends on how the bytes were cut");
        const int refusal = whole.reader.refusal();
        fuzzCheck(refusal == 400 || refusal == 411 || refusal == 413 || refusal == 414 ||
                      refusal == 431 || refusal == 505,
                  "a refusal with an unexpected status");
    }
    if (whole.outcome == Outcome::Complete) {
        const HttpRequest &request = whole.reader.request();
        const HttpRequest &again = cut.reader.request();
        fuzzCheck(request.method == again.method && request.path == again.path &&
                      request.keepAlive == again.keepAlive &&
                      whole.reader.consumed() == cut.reader.consumed(),
                  "the request depends on how the bytes were cut");
        fuzzCheck(whole.reader.consumed() > 0 && whole.reader.consumed() <= bytes.size(),
                  "a complete request took bytes it was not given");
    }
    // A client can make the reader wait only while it is within the bounds.
    if (whole.outcome == Outcome::NeedMore) {
        fuzzCheck(bytes.size() <=
                      HttpRequestReader::kMaxHeadBytes + HttpRequestReader::kMaxBodyBytes,
                  "more than the bounds was taken without an answer");
    }
    return 0;
}
