#pragma once

#include <QByteArray>

// An answer of the status endpoint, before it is put in HTTP/1.1's form.
struct HttpAnswer
{
    int status = 200;        // the status code
    QByteArray contentType;  // the body's media type
    QByteArray body;         // sent for GET, left out for HEAD (its length is still told)
    QByteArray extraHeaders; // whole header lines, each ending in CRLF ("Allow: ...\r\n")

    // An answer with a short text for people, such as an error's.
    static HttpAnswer text(int status, const QByteArray &body, const QByteArray &extra = {})
    {
        return {status, QByteArrayLiteral("text/plain"), body, extra};
    }
    // The status line, the headers and (withBody) the body. closing: the connection closes
    // after it, which the answer says.
    QByteArray bytes(bool withBody, bool closing) const;
    // The reason phrase that goes with status.
    static QByteArray reason(int status);
};
