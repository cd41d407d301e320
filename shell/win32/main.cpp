// WinMain, the main window procedure and the About box procedure.
#include <windows.h>

#include "services/services.h"
#include "shell/shell.h"
#include "shell/win32/resource.h"
#include "shell/win32/win32.h"

HINSTANCE app_instance;
HWND main_window;

namespace {

const char* const CLASS_NAME = "Vorn for Win95";
const char* const WINDOW_TITLE = "6809 Vorn";
constexpr UINT_PTR MINUTE_TIMER = 1;
constexpr UINT MINUTE_MS = 60000;

// WM_COMMAND hands the resource number to menu_command unconverted, so both sets must agree or the
// build stops.
static_assert(IDM_EXIT == CMD_EXIT && IDM_ABORT == CMD_ABORT && IDM_RESET == CMD_RESET &&
              IDM_FLUSH == CMD_FLUSH && IDM_SUSPEND == CMD_SUSPEND && IDM_ABOUT == CMD_ABOUT &&
              IDM_CAPSWITCH == CMD_CAPSWITCH && IDM_AUTODATE == CMD_AUTODATE,
              "menu resource and shell command numbers differ");

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        // about_version_text is given no length, so its text and the terminator must fit these 80
        // bytes.
        char text[80];
        about_version_text(text);
        SetDlgItemTextA(dialog, IDC_VERSION_TEXT, text);
        return TRUE;
    }
    case WM_COMMAND:
        // IDCANCEL also arrives for Esc and the title bar's close button, so these end the box
        // just as OK does.
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void handle_command(HWND window, int command) {
    HMENU menu = GetMenu(window);
    if (menu_command(command)) {
        // The box is modal: this call returns only after EndDialog, and until then it pumps
        // messages itself, so the take_message call that dispatched the command stays held up.
        DialogBoxParamA(app_instance, MAKEINTRESOURCEA(IDD_ABOUT), window, about_proc, 0);
        // The area the box covered is drawn again now, not at the loop's next empty queue: the
        // loop runs guest slices first, and under Wine no paint may come at all.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        return;
    }
    // Windows does not flip a menu mark by itself. The state is asked for after menu_command has
    // run, so the mark shows the result of the command.
    if (command == CMD_SUSPEND || command == CMD_CAPSWITCH || command == CMD_AUTODATE)
        CheckMenuItem(menu, command, MF_BYCOMMAND | (menu_checked(command) ? MF_CHECKED : MF_UNCHECKED));
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        // WM_CREATE arrives while CreateWindowExA is still running, so main_window is not set yet
        // and only the window parameter can be used here.
        shell_window_created();
        measure_cell(window);
        return 0;
    case WM_DESTROY:
        KillTimer(window, MINUTE_TIMER);
        // Queues WM_QUIT, which take_message turns into EventResult::quit.
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint also marks the damaged area as valid. Without it Windows would go on sending
        // WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        paint_terminal(dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CHAR:
        key_latch = static_cast<uint8_t>(wparam & 0xFF);
        key_avail = 1;
        return 0;
    case WM_COMMAND:
        handle_command(window, LOWORD(wparam));
        return 0;
    case WM_TIMER:
        if (wparam == MINUTE_TIMER) minute_tick();
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

// Takes at most one message per call. WM_QUIT belongs to no window, so it is reported to the
// caller instead of being dispatched.
EventResult take_message() {
    // host_wait_event sets this flag when its wait timed out, which spares one look at the queue.
    // It is cleared at once, so the next call does look.
    if (queue_seen_empty) {
        queue_seen_empty = false;
        return EventResult::none;
    }
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return EventResult::none;
    if (msg.message == WM_QUIT) return EventResult::quit;
    // Makes WM_CHAR out of key-down messages. window_proc takes typed keys from WM_CHAR alone, so
    // without this call none would reach the latch.
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return EventResult::handled;
}

// The window must exist by now: with a null window SetTimer picks its own id, and the MINUTE_TIMER
// test in window_proc would not match.
void start_minute_timer() { SetTimer(main_window, MINUTE_TIMER, MINUTE_MS, nullptr); }

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.cbClsExtra = 0;
    window_class.cbWndExtra = 0;
    window_class.hInstance = instance;
    window_class.hIcon = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(IDI_VORN), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(IDI_VORN), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The class has no menu of its own; CreateWindowExA is given the loaded menu directly.
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = CLASS_NAME;
    RegisterClassExA(&window_class);

    // Must be set before the message loop starts, since handle_command loads the About box from
    // this instance.
    app_instance = instance;

    // The size is fixed: the client area is 640 x 312 whatever the font turns out to measure.
    const int width = 640 + 2 * GetSystemMetrics(SM_CXFRAME);
    // CreateWindowExA takes the outer size, so frame, caption and menu are added. With a 4-pixel
    // frame and 19 pixels each for caption and menu, the window is 648 by 358.
    const int height = 312 + 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) +
                       GetSystemMetrics(SM_CYMENU);
    main_window = CreateWindowExA(0, CLASS_NAME, WINDOW_TITLE, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr,
                                  LoadMenuA(instance, MAKEINTRESOURCEA(IDR_MAIN_MENU)), instance, nullptr);
    ShowWindow(main_window, show_command);
    // Sends WM_PAINT straight to window_proc, so the window is drawn before shell_run begins.
    UpdateWindow(main_window);

    // Every normal end is a success to a script; only a failed boot is not.
    report_drives_at_close = true;
    int boot_code = shell_run(FrontEnd{take_message, start_minute_timer});
    return run_exit_status(boot_code, false, 0);
}
