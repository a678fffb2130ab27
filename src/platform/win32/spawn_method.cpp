#include "platform/spawn_method.h"

// Windows has one way to make a process: both methods are CreateProcess.
TProcessInformation CreateProcessBy(ESpawnMethod /*method*/, const std::string& path,
                                    const std::string& directory, int outputFd,
                                    const std::vector<std::string>& args, const TSandboxStart* sandbox) {
    return CreateProcess(path, directory, outputFd, args, sandbox);
}
