#pragma once
// The match window: player 1's board on the left, player 2's on the right.

#include <array>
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

    // Paints the cells of player p's board that differ from what its paint box shows.
    void DrawBoard(int p, TCanvas& canvas);
    // The whole board, as the window system asks for when the box has lost what it showed.
    void PaintBox1Paint();
    void PaintBox2Paint();

    void RedrawBoards() override;
    void ShowVerdict() override;
    void CloseWindow() override;

private:
    TMatchConfig FConfig;
    std::string FProgramPath1;
    std::string FProgramPath2;
    // What each paint box shows, once FShownValid.
    std::array<TBoard, 3> FShown{};
    std::array<bool, 3> FShownValid{};
};

extern TForm1* Form1;
