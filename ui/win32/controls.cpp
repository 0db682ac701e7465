/*
 * Implements the two custom child window classes and the centring of dialogs and message boxes on
 * an owner window. Each gauge or label keeps a heap state object behind GWLP_USERDATA. It is
 * created at WM_NCCREATE with the font passed through CreateWindowExW and deleted at WM_NCDESTROY.
 * The gauge is painted off-screen and its text is inverted through a one-bit mask.
 * CentredMessageBox installs a thread CBT hook that moves the box when it is first activated, and
 * it restores any enclosing box's hook and owner afterwards.
 */
#include "ui/win32/controls.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ui/win32/text.h"

namespace corvell::win32 {

namespace {

constexpr wchar_t kGaugeClass[] = L"TGauge";
constexpr wchar_t kLabelClass[] = L"TLabel";

// Rebuilds a 0xRRGGBB value as a COLORREF, whose bytes run in the other order: 0x0000FF becomes
// RGB(0, 0, 255), a pure blue.
COLORREF ColorOf(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Owned by its gauge window through GWLP_USERDATA. The font is only borrowed and is never deleted
// here.
struct GaugeState {
  GaugeModel model;
  HFONT font = nullptr;
};

struct LabelState {
  std::wstring caption;
  HFONT font = nullptr;
};

// Returns null before WM_NCCREATE and after WM_NCDESTROY. The State type must match the window's
// class, because nothing checks it.
template <typename State>
State* StateOf(HWND window) {
  return reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The gauge's picture, made in a memory bitmap and copied onto `target` in one step.
void DrawGauge(HWND gauge, HDC target) {
  const GaugeState* state = StateOf<GaugeState>(gauge);
  if (state == nullptr) return;
  RECT client{};
  ::GetClientRect(gauge, &client);
  // A zero-sized client area is drawn as 1 by 1, so the bitmaps are never created with zero size.
  const int width = client.right > 0 ? client.right : 1;
  const int height = client.bottom > 0 ? client.bottom : 1;
  const GaugePicture picture = LayOutGauge(width, height, state->model.PercentDone());

  HDC canvas = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ old_bitmap = ::SelectObject(canvas, bitmap);
  HBRUSH back = ::CreateSolidBrush(ColorOf(kGaugeBackColor));
  HBRUSH fore = ::CreateSolidBrush(ColorOf(kGaugeForeColor));
  HBRUSH frame = ::CreateSolidBrush(ColorOf(kGaugeFrameColor));
  const RECT whole{0, 0, width, height};
  ::FillRect(canvas, &whole, back);
  const RECT inner{picture.inner_left, picture.inner_top, picture.inner_left + picture.inner_width,
                   picture.inner_top + picture.inner_height};
  if (picture.bar_width > 0) {
    const RECT bar{inner.left, inner.top, inner.left + picture.bar_width, inner.bottom};
    ::FillRect(canvas, &bar, fore);
  }

  // The text goes into a one-bit mask first; copying the mask with XOR inverts every pixel it
  // covers. From a one-bit source a set bit takes the canvas's background colour (white: all
  // bits, so the pixel is inverted) and a clear one its text colour (black: unchanged).
  HDC mask_dc = ::CreateCompatibleDC(target);
  // A monochrome bitmap cleared to black (all bits clear), so that after DrawTextW only the text's
  // pixels are set.
  HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
  HGDIOBJ old_mask = ::SelectObject(mask_dc, mask);
  ::PatBlt(mask_dc, 0, 0, width, height, BLACKNESS);
  HGDIOBJ old_font = ::SelectObject(mask_dc, state->font);
  ::SetTextColor(mask_dc, RGB(255, 255, 255));
  ::SetBkMode(mask_dc, TRANSPARENT);
  RECT text_box = inner;
  const std::wstring text = Wide(picture.text);
  ::DrawTextW(mask_dc, text.c_str(), static_cast<int>(text.size()), &text_box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SetTextColor(canvas, RGB(0, 0, 0));
  ::SetBkColor(canvas, RGB(255, 255, 255));
  ::BitBlt(canvas, inner.left, inner.top, picture.inner_width, picture.inner_height, mask_dc,
           inner.left, inner.top, SRCINVERT);
  ::SelectObject(mask_dc, old_font);
  ::SelectObject(mask_dc, old_mask);
  ::DeleteObject(mask);
  ::DeleteDC(mask_dc);

  ::FrameRect(canvas, &whole, frame);
  ::BitBlt(target, 0, 0, width, height, canvas, 0, 0, SRCCOPY);

  ::DeleteObject(frame);
  ::DeleteObject(fore);
  ::DeleteObject(back);
  ::SelectObject(canvas, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(canvas);
}

// WM_NCCREATE falls through to DefWindowProcW so that creation goes on. lpCreateParams carries the
// font that CreateChild passed.
LRESULT CALLBACK GaugeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      auto* state = new GaugeState;
      state->font = static_cast<HFONT>(create->lpCreateParams);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      break;
    }
    case WM_NCDESTROY:
      delete StateOf<GaugeState>(window);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND:
      return 1;  // the whole gauge is painted from its picture
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(window, &paint);
      DrawGauge(window, dc);
      ::EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK LabelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      auto* state = new LabelState;
      state->font = static_cast<HFONT>(create->lpCreateParams);
      // The caption is the window name given to CreateWindowExW; a null name leaves the caption
      // empty.
      state->caption = create->lpszName != nullptr ? create->lpszName : L"";
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      break;
    }
    case WM_NCDESTROY:
      delete StateOf<LabelState>(window);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND:
      // Nothing is erased, because WM_PAINT fills the whole client box with the button face colour
      // before drawing the text.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(window, &paint);
      RECT box{};
      ::GetClientRect(window, &box);
      ::FillRect(dc, &box, ::GetSysColorBrush(COLOR_BTNFACE));
      if (const LabelState* state = StateOf<LabelState>(window)) {
        HGDIOBJ old_font = ::SelectObject(dc, state->font);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkMode(dc, TRANSPARENT);
        // Centred lines from the top; DrawText clips to the box, so a wider text is cut at both
        // sides.
        ::DrawTextW(dc, state->caption.c_str(), static_cast<int>(state->caption.size()), &box,
                    DT_CENTER | DT_TOP | DT_EXPANDTABS);
        ::SelectObject(dc, old_font);
      }
      ::EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The font travels as the creation parameter, which both procedures read at WM_NCCREATE. The child
// has no control id.
HWND CreateChild(const wchar_t* window_class, const wchar_t* caption, HWND parent,
                 const design::Rect& place, HFONT font, HINSTANCE instance) {
  // Created hidden: the window shows them only during a run.
  return ::CreateWindowExW(0, window_class, caption, WS_CHILD, place.left, place.top, place.width,
                           place.height, parent, nullptr, instance, font);
}

}  // namespace

void RegisterControlClasses(HINSTANCE instance) {
  WNDCLASSEXW gauge{};
  gauge.cbSize = sizeof gauge;
  gauge.lpfnWndProc = &GaugeProc;
  gauge.hInstance = instance;
  gauge.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  gauge.lpszClassName = kGaugeClass;
  ::RegisterClassExW(&gauge);
  // The label class copies every field of the gauge class except its procedure and name.
  WNDCLASSEXW label = gauge;
  label.lpfnWndProc = &LabelProc;
  label.lpszClassName = kLabelClass;
  ::RegisterClassExW(&label);
}

HWND CreateGauge(HWND parent, const design::Rect& place, HFONT font, HINSTANCE instance) {
  return CreateChild(kGaugeClass, L"", parent, place, font, instance);
}

// Dereferences the state without a check, so `gauge` must be a live window of the gauge class.
GaugeModel& GaugeOf(HWND gauge) { return StateOf<GaugeState>(gauge)->model; }

void SetGaugeProgress(HWND gauge, int value) {
  // Nothing is drawn unless SetProgress returns true and the gauge is visible. A hidden gauge
  // shows its value at its next paint.
  if (!GaugeOf(gauge).SetProgress(value) || !::IsWindowVisible(gauge)) return;
  // On the spot, not through the paint cycle.
  HDC dc = ::GetDC(gauge);
  // Drawn at once through a window DC. The ValidateRect that follows drops any pending paint, so
  // WM_PAINT does not draw the same picture again.
  DrawGauge(gauge, dc);
  ::ReleaseDC(gauge, dc);
  ::ValidateRect(gauge, nullptr);
}

HWND CreateLabel(HWND parent, const design::Rect& place, const std::wstring& caption, HFONT font,
                 HINSTANCE instance) {
  return CreateChild(kLabelClass, caption.c_str(), parent, place, font, instance);
}

void SetLabelCaption(HWND label, const std::wstring& caption) {
  LabelState* state = StateOf<LabelState>(label);
  // A missing state or an unchanged caption returns without invalidating. FALSE skips erasing,
  // because WM_PAINT fills the box anyway.
  if (state == nullptr || state->caption == caption) return;
  state->caption = caption;
  ::InvalidateRect(label, nullptr, FALSE);
}

void CentreOn(HWND window, HWND owner) {
  RECT over{};
  RECT outer{};
  // The window stays where it is when the owner is null, hidden or minimised, or when either
  // rectangle cannot be read.
  if (owner == nullptr || !::IsWindowVisible(owner) || ::IsIconic(owner) ||
      !::GetWindowRect(owner, &over) || !::GetWindowRect(window, &outer)) {
    return;
  }
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  // For example, an owner spanning 100 to 900 and a window 300 wide give left = 100 + (800 - 300)
  // / 2 = 350.
  int left = over.left + (over.right - over.left - width) / 2;
  int top = over.top + (over.bottom - over.top - height) / 2;
  RECT free{};
  if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &free, 0)) {
    // std::min is applied before std::max, so a window wider than the work area lands on its left
    // edge. With a work area of 0 to 1920, a 400-wide window at 1700 moves to 1520.
    left = std::max(static_cast<int>(free.left), std::min(left, static_cast<int>(free.right) - width));
    top = std::max(static_cast<int>(free.top), std::min(top, static_cast<int>(free.bottom) - height));
  }
  ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// The box that CentredMessageBox waits for: its owner and the hook that catches its activation.
HWND g_box_owner = nullptr;
// Set only while CentredMessageBox waits in MessageBoxW. It is cleared as soon as the box has been
// centred.
HHOOK g_box_hook = nullptr;

// Acts on the first activation seen in this thread, which is the box's own. Clearing g_box_hook
// before unhooking tells CentredMessageBox that the hook is already gone. Returning 0 lets the
// activation proceed.
LRESULT CALLBACK CentreBoxWhenActivated(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && g_box_hook != nullptr) {
    const HHOOK hook = std::exchange(g_box_hook, nullptr);
    CentreOn(reinterpret_cast<HWND>(wparam), g_box_owner);
    ::UnhookWindowsHookEx(hook);
    return 0;
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

// The enclosing call's owner and hook are saved and put back at the end. If the box was never
// activated, the hook is still set and is removed after MessageBoxW returns.
int CentredMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT flags) {
  // A box opened inside another's (a message pass during a run) centres itself alike.
  const HWND outer_owner = std::exchange(g_box_owner, owner);
  const HHOOK outer_hook = std::exchange(
      g_box_hook, ::SetWindowsHookExW(WH_CBT, &CentreBoxWhenActivated, nullptr,
                                      ::GetCurrentThreadId()));
  // MessageBoxW runs its own modal loop. The CBT hook fires inside it when the box is activated.
  const int result = ::MessageBoxW(owner, text.c_str(), caption, flags);
  if (g_box_hook != nullptr) ::UnhookWindowsHookEx(g_box_hook);
  g_box_owner = outer_owner;
  g_box_hook = outer_hook;
  return result;
}

}  // namespace corvell::win32
