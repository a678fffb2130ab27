// What both sides of the window share: the paint boxes' clipping, the timers' schedule and the forms'
// creation, none of which touches the system's window.
#include "platform/forms.h"

#include <algorithm>
#include <chrono>
#include <climits>

void TCanvas::FillRect(const TRect& rect) {
    if (FForm == nullptr) return;
    TRect clipped{std::max(rect.Left, 0) + FBounds.Left, std::max(rect.Top, 0) + FBounds.Top,
                  std::min(rect.Right + FBounds.Left, FBounds.Right),
                  std::min(rect.Bottom + FBounds.Top, FBounds.Bottom)};
    FForm->FillRect(clipped, Brush.Color);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    if (FForm == nullptr) return;
    FForm->TextOut(FBounds.Left + x, FBounds.Top + y, text, Font.Color, Font.Size, FBounds);
}

TPaintBox::TPaintBox(TForm& owner, int left, int top, int width, int height) {
    Canvas.FForm = &owner;
    Canvas.FBounds = TRect{left, top, left + width, top + height};
    owner.FPaintBoxes.push_back(this);
}

void TApplication::CreateForm(TForm& form) {
    if (FMainForm == nullptr) FMainForm = &form;
    form.Create();
}

TTimer::TTimer() { Application.FTimers.push_back(this); }
TTimer::~TTimer() { std::erase(Application.FTimers, this); }

int TApplication::ServeTimers() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // By index: a timer's call may stop or start timers.
    for (std::size_t i = 0; i < FTimers.size() && !FTerminated; ++i) {
        TTimer& timer = *FTimers[i];
        if (!timer.Enabled || timer.Interval <= 0) {
            timer.FArmed = false;
        } else if (!timer.FArmed || timer.FArmedInterval != timer.Interval) {
            timer.FArmed = true;
            timer.FArmedInterval = timer.Interval;
            timer.FDue = now + milliseconds(timer.Interval);
        } else if (now >= timer.FDue) {
            // A loop held up for several intervals calls once, not once per interval missed.
            timer.FDue = std::max(timer.FDue + milliseconds(timer.Interval), now);
            if (timer.OnTimer) timer.OnTimer();
        }
    }
    int waitMs = -1;
    const auto after = steady_clock::now();
    for (const TTimer* timer : FTimers) {
        if (!timer->FArmed || !timer->Enabled) continue;
        const auto left = ceil<milliseconds>(timer->FDue - after).count();
        const int ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
    }
    return waitMs;
}
