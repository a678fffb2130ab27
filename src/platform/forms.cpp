#include "platform/forms.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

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
    // A shutdown signal that came just before would otherwise leave the box waiting for a key.
    if (ShutdownRequested()) {
        SetInModalBox(false);
        return false;
    }
    const int rc = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption.c_str(),
                                            WithoutCarriageReturns(text).c_str(), parent);
    SetInModalBox(false);
    return rc == 0;
}
}  // namespace

// The window's text: Debian's fonts-dejavu-core, the first of these that opens.
constexpr const char* FontPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};

struct TApplication::TFonts {
    bool Ready = TTF_Init() == 0;
    bool Told = false;
    std::map<int, TTF_Font*> BySize;  // nullptr: that size could not be opened

    TFonts() = default;
    TFonts(const TFonts&) = delete;
    TFonts& operator=(const TFonts&) = delete;
    ~TFonts() {
        for (auto& [size, font] : BySize) {
            if (font != nullptr) TTF_CloseFont(font);
        }
        if (Ready) TTF_Quit();
    }

    TTF_Font* Get(int size) {
        if (!Ready || size <= 0) return nullptr;
        const auto found = BySize.find(size);
        if (found != BySize.end()) return found->second;
        TTF_Font* font = nullptr;
        for (const char* path : FontPaths) {
            if ((font = TTF_OpenFont(path, size)) != nullptr) break;
        }
        if (font == nullptr && !Told) {
            Told = true;
            std::fprintf(stderr, "brickfell: no font for the window's text (%s); showing it without text\n",
                         TTF_GetError());
        }
        BySize[size] = font;
        return font;
    }
};

bool EnvironmentHasDisplay() { return NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY"); }

bool ShowMessageBox(const std::string& caption, const std::string& text) {
    return EnvironmentHasDisplay() && ShowBox(caption, text, nullptr);
}

struct TForm::TWindow {
    SDL_Window* Window = nullptr;
    // Painted but not shown yet: the whole window, or these rectangles.
    bool WholeDirty = false;
    std::vector<SDL_Rect> Dirty;

    void AddDirty(const SDL_Rect& area) {
        if (WholeDirty) return;
        // A rectangle that extends the one painted just before joins it: fewer images for the server.
        if (!Dirty.empty()) {
            SDL_Rect& last = Dirty.back();
            if (last.y == area.y && last.h == area.h && last.x + last.w == area.x) {
                last.w += area.w;
                return;
            }
            if (last.x == area.x && last.w == area.w && last.y + last.h == area.y) {
                last.h += area.h;
                return;
            }
        }
        Dirty.push_back(area);
    }
    ~TWindow() {
        if (Window != nullptr) SDL_DestroyWindow(Window);
    }
};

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
    FWindow->WholeDirty = true;
    FWindow->Dirty.clear();
    FillRect(TRect{0, 0, ClientWidth, ClientHeight}, Color);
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
        // SDL_FillRect's non-temporal stores are slow for rectangles as narrow as a cell, and so is a loop
        // storing a pixel at a time into memory the X server has just read: the first row is copied.
        SDL_LockSurface(surface);
        auto* pixels = static_cast<std::uint8_t*>(surface->pixels) + static_cast<long>(r.Left) * 4;
        auto* first = reinterpret_cast<std::uint32_t*>(pixels + static_cast<long>(r.Top) * surface->pitch);
        std::fill(first, first + area.w, pixel);
        for (int y = r.Top + 1; y < r.Bottom; ++y)
            std::memcpy(pixels + static_cast<long>(y) * surface->pitch, first,
                        static_cast<std::size_t>(area.w) * 4);
        SDL_UnlockSurface(surface);
    } else {
        SDL_FillRect(surface, &area, pixel);
    }
    FWindow->AddDirty(area);
}

void TForm::TextOut(int x, int y, const std::string& text, TColor color, int size, const TRect& clip) {
    if (!HasWindow() || text.empty()) return;
    TTF_Font* font = Application.Fonts().Get(size);
    SDL_Surface* surface = SDL_GetWindowSurface(FWindow->Window);
    if (font == nullptr || surface == nullptr) return;
    const SDL_Color ink{static_cast<Uint8>((color >> 16) & 0xFF), static_cast<Uint8>((color >> 8) & 0xFF),
                        static_cast<Uint8>(color & 0xFF), 0xFF};
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), ink);
    if (rendered == nullptr) return;
    SDL_Rect bounds{clip.Left, clip.Top, clip.Right - clip.Left, clip.Bottom - clip.Top};
    SDL_Rect at{x, y, rendered->w, rendered->h};
    SDL_Rect shown;
    if (SDL_IntersectRect(&bounds, &at, &shown) == SDL_TRUE) {
        // The clip keeps the text inside its paint box, as FillRect is kept.
        SDL_SetClipRect(surface, &bounds);
        SDL_BlitSurface(rendered, nullptr, surface, &at);
        SDL_SetClipRect(surface, nullptr);
        FWindow->AddDirty(shown);
    }
    SDL_FreeSurface(rendered);
}

void TForm::Present() {
    if (!HasWindow() || FRepainting) return;
    TWindow& w = *FWindow;
    if (w.WholeDirty) {
        SDL_UpdateWindowSurface(w.Window);
    } else if (!w.Dirty.empty()) {
        SDL_UpdateWindowSurfaceRects(w.Window, w.Dirty.data(), static_cast<int>(w.Dirty.size()));
    }
    w.WholeDirty = false;
    w.Dirty.clear();
}

// What the message loop waits on with a window: a counter that a Synchronize call bumps, and the X
// server's connection. (An SDL event pushed by the match thread would travel through the X server and
// wake the loop there, costing both threads several times what the counter does.)
struct TApplication::TWait {
    int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Display* XDisplay = nullptr;
    int XFd = -1;
    int (*Pending)(Display*) = nullptr;  // Xlib's XPending, looked up: SDL links Xlib, this program does not

    TWait() = default;
    TWait(const TWait&) = delete;
    TWait& operator=(const TWait&) = delete;
    ~TWait() {
        if (WakeFd >= 0) close(WakeFd);
    }

    void Watch(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
        Pending = reinterpret_cast<int (*)(Display*)>(dlsym(RTLD_DEFAULT, "XPending"));
        if (Pending == nullptr) return;
        XDisplay = info.info.x11.display;
        XFd = ConnectionNumber(XDisplay);
    }

    // Until a call is queued or the X server has events, or for a while (no longer than until the next
    // timer, when timerMs >= 0): a wait without a descriptor to watch stays short. Returns false when only a
    // call woke it, and so there are no events to handle.
    bool Wait(int timerMs) const {
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return true;
        // Events that came in with a reply wait in Xlib's buffers, where poll cannot see them.
        if (Pending != nullptr && Pending(XDisplay) > 0) return true;
        pollfd fds[2] = {{WakeFd, POLLIN, 0}, {XFd, POLLIN, 0}};
        int timeoutMs = WakeFd < 0 ? 1 : XFd < 0 ? 10 : 50;
        if (timerMs >= 0) timeoutMs = std::min(timeoutMs, timerMs);
        if (poll(fds, 2, timeoutMs) <= 0) return true;
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(WakeFd, &count, sizeof count);
        }
        return XFd < 0 || fds[1].revents != 0;
    }
};

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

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
    FWait = std::make_unique<TWait>();
    MainThreadQueue().SetWakeUp([fd = FWait->WakeFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
    });
}

TApplication::TFonts& TApplication::Fonts() {
    if (!FFonts) FFonts = std::make_unique<TFonts>();
    return *FFonts;
}

namespace {
TKey KeyOf(SDL_Keycode code) {
    switch (code) {
        case SDLK_SPACE:
            return TKey::Space;
        case SDLK_LEFT:
            return TKey::Left;
        case SDLK_RIGHT:
            return TKey::Right;
        case SDLK_HOME:
            return TKey::Home;
        case SDLK_END:
            return TKey::End;
        // A key code names the unshifted key: '+' is typed on the '=' key.
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS:
            return TKey::Plus;
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return TKey::Minus;
        case SDLK_ESCAPE:
            return TKey::Escape;
        default:
            return TKey::Other;
    }
}
}  // namespace

void TApplication::Dispatch(const void* raw) {
    const auto& event = *static_cast<const SDL_Event*>(raw);
    if (FMainForm == nullptr || !FMainForm->HasWindow()) return;
    if (event.type == SDL_QUIT) {
        FMainForm->Close();
    } else if (event.type == SDL_KEYDOWN) {
        if (FMainForm->OnKeyDown) FMainForm->OnKeyDown(KeyOf(event.key.keysym.sym));
    } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            FMainForm->Close();
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_RESTORED ||
                   event.window.event == SDL_WINDOWEVENT_SHOWN ||
                   // A new size comes with a new, blank surface.
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            FMainForm->Repaint();
        }
    }
}

void TApplication::Run() {
    if (FWait && FMainForm != nullptr && FMainForm->HasWindow()) FWait->Watch(FMainForm->FWindow->Window);
    bool events = true;
    while (!FTerminated) {
        if (FWait && FMainForm != nullptr && FMainForm->HasWindow()) {
            // Not after a wake-up by a call alone: pumping SDL for nothing costs a fair share of a redraw.
            SDL_Event event;
            while (events && !FTerminated && SDL_PollEvent(&event) != 0) Dispatch(&event);
            if (!FTerminated) MainThreadQueue().CheckSynchronize();
            const int timerMs = FTerminated ? -1 : ServeTimers();
            events = FTerminated || ShutdownRequested() || FWait->Wait(timerMs);
        } else {
            const int timerMs = ServeTimers();
            MainThreadQueue().WaitForCall(timerMs < 0 ? 50 : std::min(50, timerMs));
            MainThreadQueue().CheckSynchronize();
        }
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
