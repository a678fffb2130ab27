#pragma once
// For the spawn benchmark only: CreateProcess with a chosen way of making the child, to compare the
// plain fork with what CreateProcess does. The referee calls CreateProcess.

#include <string>
#include <vector>

#include "platform/process.h"

enum class ESpawnMethod {
    Fork,          // copies the referee's page tables; every thread then pays copy-on-write faults
    SharedMemory,  // the child borrows the referee's memory until it execs: what CreateProcess uses
};

TProcessInformation CreateProcessBy(ESpawnMethod method, const std::string& path,
                                    const std::string& directory = {}, int outputFd = -1,
                                    const std::vector<std::string>& args = {},
                                    const TSandboxStart* sandbox = nullptr);
