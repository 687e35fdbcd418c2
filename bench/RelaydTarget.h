#pragma once

#include "ReferenceTargets.h"

#include <QTemporaryDir>

#include <string>
#include <utility>

// Tresqual's service, tresqual-relayd, as a process of its own, as the other relays are:
// what the relay costs without the window, and without sharing the bench's process. Its
// settings file, written into a folder of its own, lists the five scoreboards, which it links
// at start.
class RelaydTarget : public ExternalRelayTarget
{
public:
    // program: the service built beside the bench.
    explicit RelaydTarget(std::string program)
        : m_program(std::move(program))
    {}

    std::string name() const override { return "tresqual-relayd"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;

private:
    std::string m_program;
    QTemporaryDir m_settingsFolder; // holds the settings file of each run
};
