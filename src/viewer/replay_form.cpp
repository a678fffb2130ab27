/*
 * Lays out the replay window and connects its paint boxes, keys and timer to one TPlayback. Keys
 * and timer ticks change only the playback; Changed then carries its state to the timer and to
 * FText and asks for a repaint. The paint handlers read FText, the playback and the replay and
 * change none of them, so whatever moves the playback must end in Changed, or the window goes on
 * showing the turn before.
 */
#include "viewer/replay_form.h"

namespace {
// As the referee's window: its boards, their cells and the space between them.
constexpr int CellSize = 25;
constexpr int BoardTop = 32;
constexpr int BoardPixelsHigh = CellSize * BoardHeight;
constexpr int LineHeight = 18;
constexpr int PlayerTop = BoardTop + BoardPixelsHigh + 6;
constexpr int InfoTop = PlayerTop + 2 * LineHeight + 10;
// ClientHeight is worked out from this count, and a longer ending is drawn past the box's height.
constexpr int InfoLines = 4;  // the turn, then the verdict's three lines
}  // namespace

// FReplay is declared before FPlayback, so the turns are counted in the member after the move and
// not in the emptied parameter.
TReplayForm::TReplayForm(TReplay replay, std::string caption)
    : NameBox1(*this, 8, 8, 250, LineHeight),
      NameBox2(*this, 272, 8, 250, LineHeight),
      PaintBox1(*this, 8, BoardTop, 250, BoardPixelsHigh),
      PaintBox2(*this, 272, BoardTop, 250, BoardPixelsHigh),
      PlayerBox1(*this, 8, PlayerTop, 250, 2 * LineHeight),
      PlayerBox2(*this, 272, PlayerTop, 250, 2 * LineHeight),
      InfoBox(*this, 8, InfoTop, 514, InfoLines * LineHeight),
      FReplay(std::move(replay)),
      FPlayback(static_cast<int>(FReplay.Turns.size())) {
    Left = 192;
    Top = 40;
    ClientWidth = 531;
    ClientHeight = InfoTop + InfoLines * LineHeight + 8;
    Caption = std::move(caption);
    Color = clBtnFace;
    NameBox1.OnPaint = [this] { DrawLines(NameBox1.Canvas, {FText.Players[1].Name}); };
    NameBox2.OnPaint = [this] { DrawLines(NameBox2.Canvas, {FText.Players[2].Name}); };
    PaintBox1.OnPaint = [this] { DrawBoard(1, PaintBox1.Canvas); };
    PaintBox2.OnPaint = [this] { DrawBoard(2, PaintBox2.Canvas); };
    PlayerBox1.OnPaint = [this] {
        DrawLines(PlayerBox1.Canvas, {FText.Players[1].Tally, FText.Players[1].Turn});
    };
    PlayerBox2.OnPaint = [this] {
        DrawLines(PlayerBox2.Canvas, {FText.Players[2].Tally, FText.Players[2].Turn});
    };
    InfoBox.OnPaint = [this] {
        std::vector<std::string> lines{FText.Turn + "   " + (FPlayback.Playing() ? "playing, " : "paused, ") +
                                       std::to_string(FPlayback.TurnsPerSecond()) + " turns/s"};
        lines.insert(lines.end(), FText.Ending.begin(), FText.Ending.end());
        DrawLines(InfoBox.Canvas, lines);
    };
    OnKeyDown = [this](TKey key) { KeyDown(key); };
    Timer.OnTimer = [this] {
        FPlayback.Tick();
        Changed();
    };
    // Fills FText before the first paint and starts the timer if there is more than one turn.
    Changed();
}

void TReplayForm::KeyDown(TKey key) {
    switch (key) {
        case TKey::Space:
            FPlayback.PlayOrPause();
            break;
        case TKey::Left:
            FPlayback.StepBack();
            break;
        case TKey::Right:
            FPlayback.StepForward();
            break;
        case TKey::Home:
            FPlayback.First();
            break;
        case TKey::End:
            FPlayback.LastTurn();
            break;
        case TKey::Plus:
            FPlayback.Faster();
            break;
        case TKey::Minus:
            FPlayback.Slower();
            break;
        case TKey::Escape:
            Close();
            // Returns without Changed, so a closing window gets neither a repaint nor its timer
            // set again.
            return;
        case TKey::Other:
            return;
    }
    Changed();
}

void TReplayForm::Changed() {
    // Runs after each tick as well, so the tick that reaches the last turn also switches the timer
    // off.
    Timer.Interval = FPlayback.IntervalMs();
    Timer.Enabled = FPlayback.Playing();
    FText = DescribeTurn(FReplay, FPlayback.Position());
    Repaint();
}

void TReplayForm::DrawBoard(int p, TCanvas& canvas) const {
    const int position = FPlayback.Position();
    TBoard board{};
    // A replay without turns still has position 0, so the test keeps the read inside the vector
    // and leaves the board as initialised.
    if (position < static_cast<int>(FReplay.Turns.size())) board = FReplay.Turns[position].Players[p].Board;
    for (int r = 0; r < BoardHeight; ++r) {
        for (int c = 0; c < BoardWidth; ++c) {
            canvas.Brush.Color = board[r * BoardWidth + c] != EmptyCell ? clBlack : clWhite;
            canvas.FillRect(TRect{CellSize * c, CellSize * r, CellSize * (c + 1), CellSize * (r + 1)});
        }
    }
}

void TReplayForm::DrawLines(TCanvas& canvas, const std::vector<std::string>& lines) const {
    canvas.Brush.Color = Color;
    // Clears the whole box before drawing, since a shorter text would leave the end of the old one
    // standing; 1 << 16 is simply larger than any of the boxes.
    canvas.FillRect(TRect{0, 0, 1 << 16, 1 << 16});
    canvas.Font.Color = clBlack;
    canvas.Font.Size = 13;
    for (std::size_t i = 0; i < lines.size(); ++i)
        canvas.TextOut(0, static_cast<int>(i) * LineHeight, lines[i]);
}
