#pragma once
// The match window: player 1's board on the left, player 2's on the right.

#include <memory>
#include <string>

#include "match/Unit2.h"
#include "match/match_view.h"
#include "platform/forms.h"

class TForm1 : public TForm, public TMatchView {
public:
    TForm1(TMatchConfig config, std::string programPath1, std::string programPath2);

    TPaintBox PaintBox1;
    TPaintBox PaintBox2;
    // The match; never freed before the process ends.
    std::unique_ptr<TGameThread> GameThread;

    // Prepares the message folder, creates the match, starts the players and then the match thread.
    void FormCreate();
    // Kills both players and asks the match thread to stop.
    void FormClose();

    void DrawBoard(int p, TCanvas& canvas);
    void PaintBox1Paint();
    void PaintBox2Paint();

    void RedrawBoards() override;
    void ShowVerdict() override;
    void CloseWindow() override;

private:
    TMatchConfig FConfig;
    std::string FProgramPath1;
    std::string FProgramPath2;
};

extern TForm1* Form1;
