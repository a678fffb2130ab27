// Contest mode needs Unix users, control groups and namespaces: on Windows it is refused, before any
// player starts, with a sentence saying so. (Job objects with limits and restricted tokens would be the
// way there; not built.)
#include "platform/isolation.h"

namespace {
constexpr const char* NotHere = "contest mode (players as users of their own) is not available on Windows";
}  // namespace

std::string WhyUsersUnavailable() { return NotHere; }

TClaimedUsers::~TClaimedUsers() = default;

bool TClaimedUsers::Claim(const std::vector<std::string>& /*names*/, int /*count*/, std::string& error) {
    error = NotHere;
    return false;
}

bool TClaimedUsers::Take(const TBotUser& /*user*/, std::string& error) {
    error = NotHere;
    return false;
}

bool TClaimedUsers::ClaimFromPool(int /*count*/, std::string& error) {
    error = NotHere;
    return false;
}

std::optional<std::string> WhyOtherUsersCannotRun(const std::string& /*path*/) { return std::nullopt; }

std::optional<std::string> WhyOtherUsersCannotEnter(const std::string& /*folder*/) { return std::nullopt; }

TIsolationHost::TIsolationHost(const TClaimedUsers& users, TFolderMode folders, int groupVersion)
    : FUsers(users.Users()), FFolders(folders), FWantedVersion(groupVersion) {
    FNotes.push_back(NotHere);
}

TIsolationHost::~TIsolationHost() = default;

TBotSandbox::TBotSandbox(const TIsolationHost& host, const TBotUser& user, const TBotLimits& limits,
                         const std::string& sharedFolder, const std::string& /*ownFolder*/,
                         const std::string& /*tag*/)
    : FUser(user), FLimits(limits), FError(NotHere), FFolder(sharedFolder), FVersion(host.GroupVersion()) {}

TBotSandbox::~TBotSandbox() = default;

void TBotSandbox::KillAll() {}

bool TBotSandbox::MemoryLimitReached() const { return false; }

std::int64_t TBotSandbox::ProcessLimitHits() const { return 0; }
