#pragma once
// Why a player program cannot be started, told the way its author can act on it.

#include <optional>
#include <string>

// Looks at `path` as exec would from `directory` (empty: the current one): the file, its execute
// permission, its #! line and the interpreter that line names. Nothing when no reason is found (a
// program the system may still refuse for a reason not looked at here).
std::optional<std::string> WhyProgramCannotStart(const std::string& path, const std::string& directory = {});
