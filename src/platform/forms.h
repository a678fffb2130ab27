#pragma once
// The application, a window with paint boxes, and modal message boxes, on SDL2. Without a display
// (neither DISPLAY nor WAYLAND_DISPLAY set, or the window cannot be made) a form has no window: it
// paints nothing and shows no box, and the message loop still serves Synchronize and timers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TColor = std::uint32_t;  // 0xRRGGBB
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xF0F0F0;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom edges exclusive
};

class TForm;

// The keys a form is told about; any other key is Other.
enum class TKey { Other, Space, Left, Right, Home, End, Plus, Minus, Escape };

// Draws into a rectangle of its form's client area; coordinates are relative to that rectangle.
class TCanvas {
public:
    struct {
        TColor Color = clWhite;
    } Brush;
    struct {
        TColor Color = clBlack;
        int Size = 13;  // pixels
    } Font;
    void FillRect(const TRect& rect);
    // One line of UTF-8 text, its top left corner at (x, y), antialiased over what is painted there.
    // Skipped when the window's font cannot be loaded.
    void TextOut(int x, int y, const std::string& text);

private:
    friend class TPaintBox;
    TForm* FForm = nullptr;
    TRect FBounds;
};

class TPaintBox {
public:
    TPaintBox(TForm& owner, int left, int top, int width, int height);
    TCanvas Canvas;
    std::function<void()> OnPaint;
};

class TForm {
public:
    TForm();
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
    std::string Caption;
    TColor Color = clBtnFace;
    std::function<void()> OnCreate;
    std::function<void()> OnClose;
    std::function<void(TKey)> OnKeyDown;

    bool HasWindow() const;
    // Runs OnClose, then destroys the window; closing the main form ends the message loop.
    void Close();
    // Paints the background and every paint box (what an expose asks for).
    void Repaint();

private:
    friend class TApplication;
    friend class TCanvas;
    friend class TPaintBox;
    struct TWindow;
    void Create();
    void FillRect(const TRect& rect, TColor color);
    void TextOut(int x, int y, const std::string& text, TColor color, int size, const TRect& clip);
    void Present();
    std::unique_ptr<TWindow> FWindow;
    std::vector<TPaintBox*> FPaintBoxes;
    bool FClosed = false;
    bool FRepainting = false;  // a whole repaint is shown once, at its end
};

// Calls OnTimer every Interval milliseconds while Enabled, from the message loop. Enabling it or changing
// Interval starts a whole interval, counted from the loop's next turn.
class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    int Interval = 1000;
    bool Enabled = true;
    std::function<void()> OnTimer;

private:
    friend class TApplication;
    bool FArmed = false;
    int FArmedInterval = 0;
    std::chrono::steady_clock::time_point FDue;
};

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    // Opens the display when there is one.
    void Initialize();
    std::string Title;
    bool HasDisplay() const { return FDisplay; }
    // Creates the form's window and runs its OnCreate; the first form is the main form.
    void CreateForm(TForm& form);
    // The message loop: window events, Synchronize calls and shutdown signals, until the main form closes.
    void Run();
    // Handles pending window events and shows what has been painted.
    void ProcessMessages();
    void Terminate() { FTerminated = true; }
    // A modal box over the main form, captioned with Title; returns once dismissed. No-op headless.
    void MessageBox(const std::string& text);

private:
    friend class TForm;
    friend class TTimer;
    void Dispatch(const void* event);
    // Runs the timers that are due; returns the milliseconds until the next one (-1: none is running).
    int ServeTimers();
    struct TWait;
    struct TFonts;
    TFonts& Fonts();
    std::unique_ptr<TFonts> FFonts;  // opened at the first text drawn
    std::vector<TTimer*> FTimers;
    bool FDisplay = false;
    bool FTerminated = false;
    int FProcessing = 0;
    std::unique_ptr<TWait> FWait;  // with a display
    TForm* FMainForm = nullptr;
};

extern TApplication Application;

// Whether the environment names a display (SDL would silently fall back to an off-screen driver).
bool EnvironmentHasDisplay();
// A modal box with no owner window, usable before Initialize. Returns false when it could not be shown.
bool ShowMessageBox(const std::string& caption, const std::string& text);
