#pragma once
// Whether a person is watching: progress lines go to a terminal only.

bool StandardErrorIsTerminal();
