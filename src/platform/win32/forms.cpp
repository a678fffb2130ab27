// The application, its windows and message boxes on Win32 and GDI: the other side of forms.cpp's SDL2.
#include "platform/forms.h"

#ifndef UNICODE
#define UNICODE  // the resource names (IDC_ARROW and such) as the W functions take them
#endif
#include "platform/win32/win32.h"
// Its W and A macro would rename the member of the same name.
#undef TextOut

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include "platform/signals.h"
#include "platform/thread.h"

TApplication Application;

namespace {
constexpr const wchar_t* FormClassName = L"BrickfellForm";
constexpr const wchar_t* WakeClassName = L"BrickfellWake";
// Not resizable, as on the other side: the paint boxes keep the layout they were made with.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string LastErrorText() {
    const DWORD code = GetLastError();
    // Wine without a display fails CreateWindow and leaves the error at 0.
    if (code == 0) return "no window could be made";
    char buffer[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

COLORREF ColorRef(TColor color) { return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

bool ShowBox(const std::string& caption, const std::string& text, HWND owner) {
    SetInModalBox(true);
    // A shutdown signal that came just before would otherwise leave the box waiting for a click.
    if (ShutdownRequested()) {
        SetInModalBox(false);
        return false;
    }
    const int rc = MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(),
                               MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    SetInModalBox(false);
    return rc != 0;
}

// The face of the system's message boxes, so that the window's text reads as the rest of the desktop does.
std::wstring MessageFontFace() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE &&
        metrics.lfMessageFont.lfFaceName[0] != L'\0')
        return metrics.lfMessageFont.lfFaceName;
    return L"Arial";
}

TKey KeyOf(WPARAM code) {
    switch (code) {
        case VK_SPACE:
            return TKey::Space;
        case VK_LEFT:
            return TKey::Left;
        case VK_RIGHT:
            return TKey::Right;
        case VK_HOME:
            return TKey::Home;
        case VK_END:
            return TKey::End;
        // The key that types '+' on the layout, shifted or not (the '=' key on a US keyboard).
        case VK_OEM_PLUS:
        case VK_ADD:
            return TKey::Plus;
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            return TKey::Minus;
        case VK_ESCAPE:
            return TKey::Escape;
        default:
            return TKey::Other;
    }
}

// One message as the window procedure hands it to TApplication::Dispatch, with what to answer.
struct TWindowMessage {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    mutable bool Handled = false;
    mutable LRESULT Result = 0;
};
}  // namespace

struct TApplication::TFonts {
    std::wstring Face = MessageFontFace();
    bool Told = false;
    std::map<int, HFONT> BySize;  // nullptr: that size could not be made

    TFonts() = default;
    TFonts(const TFonts&) = delete;
    TFonts& operator=(const TFonts&) = delete;
    ~TFonts() {
        for (auto& [size, font] : BySize) {
            if (font != nullptr) DeleteObject(font);
        }
    }

    HFONT Get(int size) {
        if (size <= 0) return nullptr;
        const auto found = BySize.find(size);
        if (found != BySize.end()) return found->second;
        // A negative height asks for the em in pixels, which is what the other side's point size gives.
        HFONT font =
            CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Face.c_str());
        if (font == nullptr && !Told) {
            Told = true;
            std::fprintf(stderr, "brickfell: no font for the window's text (%s); showing it without text\n",
                         LastErrorText().c_str());
        }
        BySize[size] = font;
        return font;
    }
};

bool EnvironmentHasDisplay() {
    // A service's window station is shown to nobody: a box there would wait for a click forever.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station == nullptr ||
        GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) == FALSE)
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool ShowMessageBox(const std::string& caption, const std::string& text) {
    return EnvironmentHasDisplay() && ShowBox(caption, text, nullptr);
}

// Painted into a bitmap of the client area's size; the window is shown from it, so that an expose needs no
// repaint and a half-painted frame is never seen.
struct TForm::TWindow {
    HWND Handle = nullptr;
    HDC Buffer = nullptr;
    HBITMAP Bitmap = nullptr;
    HGDIOBJ FirstBitmap = nullptr;
    int Width = 0, Height = 0;
    // Painted but not shown yet: the whole window, or what this rectangle bounds.
    bool WholeDirty = false;
    RECT Dirty{};

    TWindow() = default;
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;
    ~TWindow() {
        if (Handle != nullptr) {
            // The messages DestroyWindow sends must not reach a form that is going away.
            SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
            DestroyWindow(Handle);
        }
        if (Buffer != nullptr) {
            SelectObject(Buffer, FirstBitmap);
            DeleteDC(Buffer);
        }
        if (Bitmap != nullptr) DeleteObject(Bitmap);
    }

    void AddDirty(const RECT& area) {
        if (!WholeDirty) UnionRect(&Dirty, &Dirty, &area);
    }

    void Show(const RECT& area) const {
        if (IsRectEmpty(&area) != FALSE) return;
        HDC dc = GetDC(Handle);
        if (dc == nullptr) return;
        BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, Buffer, area.left,
               area.top, SRCCOPY);
        ReleaseDC(Handle, dc);
        // GDI batches calls per thread: the frame is due now, not at the next wait.
        GdiFlush();
    }
};

TForm::TForm() = default;
TForm::~TForm() = default;

bool TForm::HasWindow() const { return FWindow != nullptr && FWindow->Handle != nullptr; }

void TForm::Create() {
    if (Application.HasDisplay()) {
        RECT frame{0, 0, ClientWidth, ClientHeight};
        AdjustWindowRectEx(&frame, FormStyle, FALSE, 0);
        auto window = std::make_unique<TWindow>();
        window->Handle = CreateWindowExW(0, FormClassName, Wide(Caption).c_str(), FormStyle, Left, Top,
                                         frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
        if (window->Handle != nullptr) {
            window->Width = std::max(ClientWidth, 1);
            window->Height = std::max(ClientHeight, 1);
            HDC screen = GetDC(window->Handle);
            window->Buffer = CreateCompatibleDC(screen);
            window->Bitmap = CreateCompatibleBitmap(screen, window->Width, window->Height);
            ReleaseDC(window->Handle, screen);
        }
        if (window->Handle != nullptr && window->Buffer != nullptr && window->Bitmap != nullptr) {
            window->FirstBitmap = SelectObject(window->Buffer, window->Bitmap);
            SetBkMode(window->Buffer, TRANSPARENT);
            SetTextAlign(window->Buffer, TA_LEFT | TA_TOP | TA_NOUPDATECP);
            SetWindowLongPtrW(window->Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            FWindow = std::move(window);
        } else {
            std::fprintf(stderr, "brickfell: no window (%s); playing without one\n", LastErrorText().c_str());
        }
    }
    Repaint();
    if (HasWindow()) {
        ShowWindow(FWindow->Handle, SW_SHOW);
        UpdateWindow(FWindow->Handle);
    }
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
    FRepainting = true;
    FWindow->WholeDirty = true;
    SetRectEmpty(&FWindow->Dirty);
    FillRect(TRect{0, 0, ClientWidth, ClientHeight}, Color);
    for (TPaintBox* box : FPaintBoxes) {
        if (box->OnPaint) box->OnPaint();
    }
    FRepainting = false;
    Present();
}

void TForm::FillRect(const TRect& rect, TColor color) {
    if (!HasWindow()) return;
    TWindow& w = *FWindow;
    const RECT r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, w.Width),
                 std::min(rect.Bottom, w.Height)};
    if (r.right <= r.left || r.bottom <= r.top) return;
    // The DC's own brush: no brush to make and free for every cell.
    SetDCBrushColor(w.Buffer, ColorRef(color));
    ::FillRect(w.Buffer, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    w.AddDirty(r);
}

void TForm::TextOut(int x, int y, const std::string& text, TColor color, int size, const TRect& clip) {
    if (!HasWindow() || text.empty()) return;
    HFONT font = Application.Fonts().Get(size);
    if (font == nullptr) return;
    TWindow& w = *FWindow;
    const RECT bounds{std::max(clip.Left, 0), std::max(clip.Top, 0), std::min(clip.Right, w.Width),
                      std::min(clip.Bottom, w.Height)};
    const std::wstring wide = Wide(text);
    const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    const HGDIOBJ before = SelectObject(w.Buffer, font);
    SetTextColor(w.Buffer, ColorRef(color));
    SIZE extent{};
    GetTextExtentPoint32W(w.Buffer, wide.c_str(), length, &extent);
    // Transparent background mode: the glyphs' edges are blended into the paint box's own colour.
    ExtTextOutW(w.Buffer, x, y, ETO_CLIPPED, &bounds, wide.c_str(), static_cast<UINT>(length), nullptr);
    SelectObject(w.Buffer, before);
    const RECT at{x, y, x + extent.cx, y + extent.cy};
    RECT shown;
    if (IntersectRect(&shown, &bounds, &at) != FALSE) w.AddDirty(shown);
}

void TForm::Present() {
    if (!HasWindow() || FRepainting) return;
    TWindow& w = *FWindow;
    w.Show(w.WholeDirty ? RECT{0, 0, w.Width, w.Height} : w.Dirty);
    w.WholeDirty = false;
    SetRectEmpty(&w.Dirty);
}

// A hidden window that Synchronize's wake-ups are posted to: a message to a window is delivered by any
// message loop, the modal ones of a message box or of a window being dragged included, where a message to
// the thread would be dropped.
struct TApplication::TWait {
    HWND Window = nullptr;
    UINT WakeMessage = RegisterWindowMessageW(L"Brickfell.Synchronize");
    bool Serving = false;
    // Wakes the loop for the next timer: a wait's own timeout keeps to the system tick (15.6 ms), longer
    // than the replay's fastest interval.
    win32::THandleOwner Timer{win32::CreatePreciseTimer()};

    TWait() = default;
    TWait(const TWait&) = delete;
    TWait& operator=(const TWait&) = delete;
    ~TWait() {
        if (Window != nullptr) DestroyWindow(Window);
    }

    // A call that paints and lets messages through must not run the next call inside itself: the loop that
    // is serving takes it once this one has returned.
    void Serve() {
        if (Serving) return;
        Serving = true;
        MainThreadQueue().CheckSynchronize();
        Serving = false;
    }
};

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize() {
    if (FDisplay || !EnvironmentHasDisplay()) return;
    // Inside a member, so that it may hand the message to the private Dispatch.
    const WNDPROC procedure = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        const TWindowMessage event{window, message, wParam, lParam};
        Application.Dispatch(&event);
        return event.Handled ? event.Result : DefWindowProcW(window, message, wParam, lParam);
    };
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = procedure;
    form.hInstance = GetModuleHandleW(nullptr);
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    form.lpszClassName = FormClassName;
    WNDCLASSEXW wake{};
    wake.cbSize = sizeof wake;
    wake.lpfnWndProc = procedure;
    wake.hInstance = form.hInstance;
    wake.lpszClassName = WakeClassName;
    auto wait = std::make_unique<TWait>();
    // A top-level window, never shown: making it is what tells whether there is a display at all.
    if (RegisterClassExW(&form) != 0 && RegisterClassExW(&wake) != 0)
        wait->Window = CreateWindowExW(0, WakeClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       form.hInstance, nullptr);
    if (wait->Window == nullptr) {
        std::fprintf(stderr, "brickfell: no display (%s); playing without a window\n",
                     LastErrorText().c_str());
        UnregisterClassW(FormClassName, form.hInstance);
        UnregisterClassW(WakeClassName, form.hInstance);
        return;
    }
    FDisplay = true;
    FWait = std::move(wait);
    MainThreadQueue().SetWakeUp(
        [window = FWait->Window, message = FWait->WakeMessage] { PostMessageW(window, message, 0, 0); });
}

TApplication::TFonts& TApplication::Fonts() {
    if (!FFonts) FFonts = std::make_unique<TFonts>();
    return *FFonts;
}

void TApplication::Dispatch(const void* raw) {
    const auto& event = *static_cast<const TWindowMessage*>(raw);
    if (FWait && event.Window == FWait->Window) {
        if (event.Message == FWait->WakeMessage) {
            FWait->Serve();
            event.Handled = true;
        }
        return;
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(event.Window, GWLP_USERDATA));
    if (form == nullptr || !form->HasWindow()) return;
    switch (event.Message) {
        case WM_CLOSE:
            // Instead of the default's DestroyWindow: the form runs OnClose and destroys its window itself.
            form->Close();
            event.Handled = true;
            break;
        case WM_KEYDOWN:
            if (form->OnKeyDown) form->OnKeyDown(KeyOf(event.WParam));
            event.Handled = true;
            break;
        case WM_ERASEBKGND:
            event.Handled = true;
            event.Result = 1;
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(event.Window, &paint);
            if (dc != nullptr) {
                const TForm::TWindow& w = *form->FWindow;
                BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
                       paint.rcPaint.bottom - paint.rcPaint.top, w.Buffer, paint.rcPaint.left,
                       paint.rcPaint.top, SRCCOPY);
            }
            EndPaint(event.Window, &paint);
            event.Handled = true;
            break;
        }
        default:
            break;
    }
}

void TApplication::Run() {
    while (!FTerminated) {
        if (FWait && FMainForm != nullptr && FMainForm->HasWindow()) {
            MSG message;
            while (!FTerminated && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
                if (message.message == WM_QUIT) {
                    FMainForm->Close();
                    break;
                }
                DispatchMessageW(&message);
            }
            if (!FTerminated) FWait->Serve();
            const int timerMs = FTerminated ? -1 : ServeTimers();
            // The console's Ctrl-C handler only sets a flag: the wait stays short enough to notice it.
            if (!FTerminated && !ShutdownRequested()) {
                HANDLE timer = FWait->Timer.Get();
                DWORD handles = 0;
                DWORD timeoutMs = static_cast<DWORD>(timerMs < 0 ? 50 : std::min(50, timerMs));
                if (timer != nullptr && timerMs >= 0 && timerMs < 50) {
                    win32::ArmTimer(timer, std::int64_t{timerMs} * 10'000);
                    handles = 1;
                    timeoutMs = 50;
                }
                MsgWaitForMultipleObjectsEx(handles, &timer, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            }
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
    MSG message;
    while (!FTerminated && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            // Left for Run, which ends the main form.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        DispatchMessageW(&message);
    }
    --FProcessing;
}

void TApplication::MessageBox(const std::string& text) {
    if (FMainForm == nullptr || !FMainForm->HasWindow()) return;
    ShowBox(Title, text, FMainForm->FWindow->Handle);
}
