#pragma once
// The commands, one file each; every one returns the exit status and throws UsageError or
// JOVException for main to report.
#include "options.h"

int createCommand(const Options& o); // create, add and update (create.cpp)
int deleteCommand(const Options& o);
int extractCommand(const Options& o);
int testCommand(const Options& o);
int listCommand(const Options& o);
