#pragma once
// Running a program with what a shell would set up around it: an environment, standard output
// sent to a file (/dev/full), standard input from a file, and a time limit.
#include "testsupport.h"

namespace testsupport {

struct ProcessOptions {
    QStringList environment;    // "NAME=value", over the current environment
    QString standardOutputFile; // standard output goes here instead of into ToolResult::out
    QString standardInputFile;  // else standard input is closed at once
    QString workingDirectory;
    int timeoutMs = 120000;     // then the program is killed and ToolResult::timedOut set
};

struct ProcessResult : ToolResult {
    bool timedOut = false;
};

ProcessResult runProcess(const QString& program, const QStringList& arguments, const ProcessOptions& options);

} // namespace testsupport
