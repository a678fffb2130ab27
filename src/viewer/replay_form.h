#pragma once
// The replay window: both boards as the referee's window shows them, the players' names above them,
// what each did below, and the turn, the speed and at the end the verdict at the bottom.

#include <string>
#include <vector>

#include "platform/forms.h"
#include "replay/replay.h"
#include "viewer/playback.h"

class TReplayForm : public TForm {
public:
    TReplayForm(TReplay replay, std::string caption);

    TPaintBox NameBox1, NameBox2;
    TPaintBox PaintBox1, PaintBox2;
    TPaintBox PlayerBox1, PlayerBox2;
    TPaintBox InfoBox;
    TTimer Timer;

    const TPlayback& Playback() const { return FPlayback; }
    void KeyDown(TKey key);

private:
    void DrawBoard(int p, TCanvas& canvas) const;
    void DrawLines(TCanvas& canvas, const std::vector<std::string>& lines) const;
    // Shows the turn the playback is at and sets the timer to its speed.
    void Changed();

    TReplay FReplay;
    TPlayback FPlayback;
    TTurnText FText;  // of the turn shown
};
