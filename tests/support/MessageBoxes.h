#pragma once

#include <QString>

#include <chrono>
#include <functional>

// What a message box showed.
struct BoxSeen
{
    QString caption; // empty when no box came
    QString text;
    int icon = 0; // QMessageBox::Icon
};

// Waits for the next modal message box, reads it and presses its OK button. Runs the event
// loop meanwhile; an empty caption means that no box came before the deadline.
BoxSeen answerNextBox(std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Calls action, which is expected to open message boxes from a nested loop, and answers each
// box as it comes with answer (called on the box's own loop). Returns once action returns.
void runAnswering(const std::function<void()> &action,
                  const std::function<void(const BoxSeen &)> &answer);
