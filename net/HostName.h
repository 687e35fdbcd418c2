#pragma once

#include <string>

// Whether text is written as a host name may be (RFC 1123): labels of letters, digits and
// hyphens, 1 to 63 characters each, no hyphen at either end, separated by single dots (one at
// the end is allowed), 253 characters at most. A last label of digits alone makes no name: such
// a text is an IPv4 address written wrong ("192.168.1.300"), named as such. Any thread.
bool isHostName(const std::string &text);
