/*
 * Passes the parent to QObject, which deletes the link with it.
 */
#include "boards/BoardLink.h"

BoardLink::BoardLink(QObject *parent)
    : QObject(parent)
{}
