#pragma once
// What the match thread asks of the window; each call runs on the window's thread through Synchronize.
// The window implements it; tests substitute their own.

class TMatchView {
public:
    virtual ~TMatchView() = default;
    // Paints both boards from FBoards.
    virtual void RedrawBoards() = 0;
    // Shows FVerdict (the referee's window also prints it) and returns once it has been dismissed.
    virtual void ShowVerdict() = 0;
    // Closes the window, which ends the players and the process.
    virtual void CloseWindow() = 0;
};
