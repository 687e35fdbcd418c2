/*
 * Puts an answer's fields into the bytes that go to the client: status line, headers, an empty
 * line, then the body if it is wanted. Neither function changes the answer, so the same one can be
 * written for GET and for HEAD.
 */
#include "status/HttpAnswer.h"

QByteArray HttpAnswer::reason(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 411:
        return QByteArrayLiteral("Length Required");
    case 413:
        return QByteArrayLiteral("Content Too Large");
    case 414:
        return QByteArrayLiteral("URI Too Long");
    case 431:
        return QByteArrayLiteral("Request Header Fields Too Large");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    case 505:
        return QByteArrayLiteral("HTTP Version Not Supported");
    // A code without a phrase of its own still gets a complete status line.
    default:
        return QByteArrayLiteral("Error");
    }
}

QByteArray HttpAnswer::bytes(bool withBody, bool closing) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                     "\r\nContent-Type: " + contentType +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
                     extraHeaders;
    if (closing) {
        out += "Connection: close\r\n";
    }
    // This empty line ends the headers; without it a client would take the body for more of them.
    out += "\r\n";
    if (withBody) {
        out += body;
    }
    return out;
}
