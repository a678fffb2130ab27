#include "platform/forms.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"
#include "platform/thread.h"

TApplication Application;

namespace {
bool NonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The box shows lines split on LF; the verdict's CR would show as a stray glyph.
std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch != '\r') out += ch;
    }
    return out;
}

bool ShowBox(const std::string& caption, const std::string& text, SDL_Window* parent) {
    SetInModalBox(true);
    const int rc = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption.c_str(),
                                            WithoutCarriageReturns(text).c_str(), parent);
    SetInModalBox(false);
    return rc == 0;
}
}  // namespace

bool EnvironmentHasDisplay() { return NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY"); }

bool ShowMessageBox(const std::string& caption, const std::string& text) {
    return EnvironmentHasDisplay() && ShowBox(caption, text, nullptr);
}

struct TForm::TWindow {
    SDL_Window* Window = nullptr;
    SDL_Rect Dirty{0, 0, 0, 0};         // painted but not shown yet
    std::vector<std::uint32_t> Shadow;  // what the surface holds, once ShadowValid
    const void* ShadowOf = nullptr;
    bool ShadowValid = false;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> Rows;  // a row of each colour used

    const std::vector<std::uint32_t>& RowOf(std::uint32_t pixel, int width) {
        for (auto& [colour, row] : Rows) {
            if (colour == pixel && row.size() >= static_cast<std::size_t>(width)) return row;
        }
        return Rows.emplace_back(pixel, std::vector<std::uint32_t>(static_cast<std::size_t>(width), pixel))
            .second;
    }
    ~TWindow() {
        if (Window != nullptr) SDL_DestroyWindow(Window);
    }
};

void TCanvas::FillRect(const TRect& rect) {
    if (FForm == nullptr) return;
    TRect clipped{std::max(rect.Left, 0) + FBounds.Left, std::max(rect.Top, 0) + FBounds.Top,
                  std::min(rect.Right + FBounds.Left, FBounds.Right),
                  std::min(rect.Bottom + FBounds.Top, FBounds.Bottom)};
    FForm->FillRect(clipped, Brush.Color);
}

TPaintBox::TPaintBox(TForm& owner, int left, int top, int width, int height) {
    Canvas.FForm = &owner;
    Canvas.FBounds = TRect{left, top, left + width, top + height};
    owner.FPaintBoxes.push_back(this);
}

TForm::TForm() = default;
TForm::~TForm() = default;

bool TForm::HasWindow() const { return FWindow != nullptr && FWindow->Window != nullptr; }

void TForm::Create() {
    if (Application.HasDisplay()) {
        auto window = std::make_unique<TWindow>();
        // Not resizable: SDL then also offers no maximize.
        window->Window =
            SDL_CreateWindow(Caption.c_str(), Left, Top, ClientWidth, ClientHeight, SDL_WINDOW_SHOWN);
        if (window->Window != nullptr) {
            FWindow = std::move(window);
        } else {
            std::fprintf(stderr, "brickfell: no window (%s); playing without one\n", SDL_GetError());
        }
    }
    Repaint();
    if (OnCreate) OnCreate();
}

void TForm::Close() {
    if (FClosed) return;
    FClosed = true;
    if (OnClose) OnClose();
    FWindow.reset();
    if (Application.FMainForm == this) Application.Terminate();
}

void TForm::Repaint() {
    if (!HasWindow() || FRepainting) return;
    // Shown only when complete: the background filled under a box must not flash before the box is painted.
    FRepainting = true;
    FWindow->ShadowValid = false;
    FillRect(TRect{0, 0, ClientWidth, ClientHeight}, Color);
    FWindow->ShadowValid = true;
    for (TPaintBox* box : FPaintBoxes) {
        if (box->OnPaint) box->OnPaint();
    }
    FRepainting = false;
    Present();
}

void TForm::FillRect(const TRect& rect, TColor color) {
    if (!HasWindow()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(FWindow->Window);
    if (surface == nullptr) return;
    const TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, surface->w),
                  std::min(rect.Bottom, surface->h)};
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    const std::uint32_t pixel =
        SDL_MapRGB(surface->format, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    SDL_Rect area{r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
    if (surface->format->BytesPerPixel == 4) {
        // Most cells of a redraw keep their colour. A copy of the surface in ordinary memory tells which
        // rows already hold it: those are neither written nor sent to the display again. (Reading the
        // display's shared memory is slow, and so are SDL_FillRect's non-temporal stores for narrow cells.)
        TWindow& w = *FWindow;
        const std::size_t size = static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h);
        if (w.ShadowOf != surface || w.Shadow.size() != size) {
            w.Shadow.assign(size, 0);
            w.ShadowOf = surface;
            w.ShadowValid = false;
        }
        const std::vector<std::uint32_t>& row = w.RowOf(pixel, surface->w);
        const std::size_t bytes = static_cast<std::size_t>(area.w) * 4;
        int first = r.Bottom, last = r.Top - 1;
        SDL_LockSurface(surface);
        for (int y = r.Top; y < r.Bottom; ++y) {
            std::uint32_t* shadow = w.Shadow.data() + static_cast<std::size_t>(y) * surface->w + r.Left;
            if (w.ShadowValid && std::memcmp(shadow, row.data(), bytes) == 0) continue;
            std::memcpy(shadow, row.data(), bytes);
            std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + static_cast<long>(y) * surface->pitch +
                            r.Left * 4,
                        shadow, bytes);
            first = std::min(first, y);
            last = y;
        }
        SDL_UnlockSurface(surface);
        if (last < first) return;
        area.y = first;
        area.h = last - first + 1;
    } else {
        SDL_FillRect(surface, &area, pixel);
    }
    if (FWindow->Dirty.w == 0) {
        FWindow->Dirty = area;
    } else {
        SDL_UnionRect(&FWindow->Dirty, &area, &FWindow->Dirty);
    }
}

void TForm::Present() {
    if (!HasWindow() || FRepainting || FWindow->Dirty.w == 0) return;
    SDL_UpdateWindowSurfaceRects(FWindow->Window, &FWindow->Dirty, 1);
    FWindow->Dirty = SDL_Rect{0, 0, 0, 0};
}

void TApplication::Initialize() {
    if (!EnvironmentHasDisplay()) return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Paint straight into the window's own buffer: a texture-backed one would recreate the window for GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "brickfell: no display (%s); playing without a window\n", SDL_GetError());
        return;
    }
    FDisplay = true;
    FWakeEvent = SDL_RegisterEvents(1);
    MainThreadQueue().SetWakeUp([type = FWakeEvent] {
        SDL_Event event{};
        event.type = type;
        SDL_PushEvent(&event);
    });
}

void TApplication::CreateForm(TForm& form) {
    if (FMainForm == nullptr) FMainForm = &form;
    form.Create();
}

void TApplication::Dispatch(const void* raw) {
    const auto& event = *static_cast<const SDL_Event*>(raw);
    if (FMainForm == nullptr || !FMainForm->HasWindow()) return;
    if (event.type == SDL_QUIT) {
        FMainForm->Close();
    } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            FMainForm->Close();
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_RESTORED ||
                   event.window.event == SDL_WINDOWEVENT_SHOWN) {
            FMainForm->Repaint();
        }
    }
}

void TApplication::Run() {
    while (!FTerminated) {
        if (FDisplay && FMainForm != nullptr && FMainForm->HasWindow()) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 50) != 0) {
                Dispatch(&event);
                while (!FTerminated && SDL_PollEvent(&event) != 0) Dispatch(&event);
            }
        } else {
            MainThreadQueue().WaitForCall(50);
        }
        MainThreadQueue().CheckSynchronize();
        if (ShutdownRequested() && FMainForm != nullptr) FMainForm->Close();
    }
}

void TApplication::ProcessMessages() {
    if (FMainForm == nullptr) return;
    FMainForm->Present();
    if (!FDisplay || FProcessing > 0) return;
    ++FProcessing;
    SDL_Event event;
    while (!FTerminated && SDL_PollEvent(&event) != 0) Dispatch(&event);
    --FProcessing;
}

void TApplication::MessageBox(const std::string& text) {
    if (FMainForm == nullptr || !FMainForm->HasWindow()) return;
    ShowBox(Title, text, FMainForm->FWindow->Window);
}
