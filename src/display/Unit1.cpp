#include "display/Unit1.h"

#include "platform/process.h"
#include "platform/standard_output.h"

TForm1* Form1 = nullptr;

constexpr int CellSize = 25;

TForm1::TForm1(TMatchConfig config, std::string programPath1, std::string programPath2)
    : PaintBox1(*this, 8, 8, 250, 500),
      PaintBox2(*this, 272, 8, 250, 500),
      FConfig(std::move(config)),
      FProgramPath1(std::move(programPath1)),
      FProgramPath2(std::move(programPath2)) {
    Left = 192;
    Top = 114;
    ClientWidth = 531;
    ClientHeight = 521;
    Caption = "Brickfell";
    Color = clBtnFace;
    PaintBox1.OnPaint = [this] { PaintBox1Paint(); };
    PaintBox2.OnPaint = [this] { PaintBox2Paint(); };
    OnCreate = [this] { FormCreate(); };
    OnClose = [this] { FormClose(); };
}

void TForm1::FormCreate() {
    GameThread = std::make_unique<TGameThread>(FConfig, *this, MainThreadQueue());
    SetUpMatch(*GameThread, FProgramPath1, FProgramPath2);
    GameThread->Start();
}

void TForm1::FormClose() {
    if (!GameThread) return;
    GameThread->TerminatePlayers();
    GameThread->Terminate();
}

void TForm1::DrawBoard(int p, TCanvas& canvas) {
    TBoard board{};
    if (GameThread) {
        TLock lock(GameThread->FLock);
        board = GameThread->FBoards[p];
    }
    // A drop step changes a few cells: the others already show their colour.
    const bool whole = !FShownValid[p];
    for (int r = 0; r < BoardHeight; ++r) {
        for (int c = 0; c < BoardWidth; ++c) {
            const int cell = r * BoardWidth + c;
            if (!whole && (board[cell] != 0) == (FShown[p][cell] != 0)) continue;
            canvas.Brush.Color = board[cell] != 0 ? clBlack : clWhite;
            canvas.FillRect(TRect{CellSize * c, CellSize * r, CellSize * (c + 1), CellSize * (r + 1)});
        }
    }
    FShown[p] = board;
    FShownValid[p] = true;
}

void TForm1::PaintBox1Paint() {
    FShownValid[1] = false;
    DrawBoard(1, PaintBox1.Canvas);
}

void TForm1::PaintBox2Paint() {
    FShownValid[2] = false;
    DrawBoard(2, PaintBox2.Canvas);
}

void TForm1::RedrawBoards() {
    DrawBoard(1, PaintBox1.Canvas);
    DrawBoard(2, PaintBox2.Canvas);
    // Both boards are shown at once: a frame never holds one board's new state beside the other's old one.
    Application.ProcessMessages();
}

void TForm1::ShowVerdict() {
    // The players are dead; what the subreaper adopted from them dies now too, so that nothing of theirs
    // can write to the standard output they share after the verdict.
    TerminateAdoptedOrphans();
    // Scripts read the verdict from standard output, window or not: one line per line of the box.
    std::string lines = GameThread->FVerdict;
    std::erase(lines, '\r');
    WriteStandardOutput(lines + "\n");
    Application.MessageBox(GameThread->FVerdict);
}

void TForm1::CloseWindow() { Close(); }
