#pragma once
// Contest mode as a front-end asks for it: the referee from BRICKFELL_ISOLATE, the arena from its options.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/isolation.h"

struct TIsolationRequest {
    std::vector<std::string> Users;  // empty: the pool, made on first use
    TBotLimits Limits;
    TFolderMode Folders = TFolderMode::Auto;
    int GroupVersion = 0;  // 0: whichever the machine has; 1, 2; -1: none
};

// "512M", "1G", "64k", "1000": bytes (binary units; k, K, KiB alike). Nothing for anything else.
std::optional<std::int64_t> ParseSize(const std::string& text);

// BRICKFELL_ISOLATE's value: "1" (the defaults), or settings separated by commas:
// users=NAME:NAME, memory=SIZE, processes=N, open-files=N, file-size=SIZE (0: no limit), network=on|off,
// folders=private|shared, cgroups=auto|1|2|none. Empty or "0": no isolation. Sets error on a bad value.
std::optional<TIsolationRequest> ParseIsolationSetting(const std::string& text, std::string& error);

// The machine made ready: users found or made, stale groups removed, the watchdog started. Call before
// any thread starts. `players`: how many players may run at once (two users each are needed per match).
struct TIsolation {
    TClaimedUsers Claimed;
    std::vector<TBotUser> Users;
    std::unique_ptr<TIsolationHost> Host;
    TBotLimits Limits;
};
std::unique_ptr<TIsolation> SetUpIsolation(const TIsolationRequest& request, int players, std::string& error);

// "memory 1 GiB, 64 processes, 256 open files, files up to 256 MiB, no network": the limits in words.
std::string LimitsText(const TBotLimits& limits);
