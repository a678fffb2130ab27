// The replay window showing tests/unit/replay_fixture.h's replay, for the window tests of a branch that
// has no replay reader to give brickfell-replay its file.

#include "../unit/replay_fixture.h"
#include "platform/forms.h"
#include "viewer/replay_form.h"

int main() {
    Application.Initialize();
    if (!Application.HasDisplay()) return 1;
    TReplayForm form(ShortReplay(), "Brickfell replay: short.jsonl");
    Application.CreateForm(form);
    Application.Run();
    return 0;
}
