#pragma once

#include "support/QtPrinters.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

// What a message box showed.
struct BoxSeen
{
    QString caption; // empty when no box came
    QString text;
    int icon = 0; // QMessageBox::Icon
};

// While it lives, answers every message box that opens, as an operator would: reads it,
// lets inspect() look at the program's state while the box is still open, then presses OK.
// It polls from a timer, so it also answers boxes that run their loops inside other loops.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(std::function<void(const BoxSeen &)> inspect = {});

    const std::vector<BoxSeen> &seen() const { return m_seen; }

private:
    QTimer m_poller;
    std::function<void(const BoxSeen &)> m_inspect;
    std::vector<BoxSeen> m_seen;
};

// Runs the event loop until a message box has come and been answered; returns what it showed
// (an empty caption when none came before the deadline). Boxes opened by what runs meanwhile,
// in nested loops too, are answered.
BoxSeen answerNextBox(std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Calls action, which may open message boxes from nested loops, and answers each box as it
// comes with answer (called while the box is open). Returns once action returns.
void runAnswering(const std::function<void()> &action,
                  const std::function<void(const BoxSeen &)> &answer);
