// corvanthiel-ui-driver.exe: drives the launcher window from another
// process, the way an accessibility client does, for the window tests.
//
//   corvanthiel-ui-driver dump          one JSON line: the window and its controls
//   corvanthiel-ui-driver click ID      BM_CLICK on control ID (as a mouse click)
//   corvanthiel-ui-driver command ID    WM_COMMAND ID (menu choices, 1 = Enter, 2 = Escape)
//   corvanthiel-ui-driver close         WM_CLOSE, as the title bar's close box
//   corvanthiel-ui-driver dpi N         WM_DPICHANGED to N dpi, as a move to a monitor of
//                                       that DPI sends it, then the repaint at once; one
//                                       JSON line: the milliseconds both took
//
// Exit status 0 on success, 3 when there is no launcher window, 2 for bad use.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Set once a window did not answer in time: the driver then asks nothing
// more of it, so one dump of a busy window costs at most one time-out.
bool unanswered = false;

std::wstring textOf(HWND h) {
  // WM_GETTEXT through a time-out, so a busy window cannot hang the driver.
  if (unanswered) return {};
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) {
    std::fprintf(stderr, "no answer to WM_GETTEXTLENGTH from control %d\n", GetDlgCtrlID(h));
    unanswered = true;
    return {};
  }
  std::wstring w(len + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(w.data()), SMTO_ABORTIFHUNG, 2000, &got);
  w.resize(got);
  return w;
}

struct dumpState {
  HWND parent;
  std::string controls;
};

BOOL CALLBACK addControl(HWND child, LPARAM lp) {
  auto* st = reinterpret_cast<dumpState*>(lp);
  if (GetParent(child) != st->parent) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, st->parent, reinterpret_cast<POINT*>(&r), 2);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "{\"id\":%d,\"class\":%s,\"visible\":%s,\"enabled\":%s,\"rect\":[%ld,%ld,%ld,%ld],\"text\":",
                GetDlgCtrlID(child), json(utf8(cls)).c_str(), IsWindowVisible(child) ? "true" : "false",
                IsWindowEnabled(child) ? "true" : "false", r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (!st->controls.empty()) st->controls += ",";
  st->controls += buf + json(utf8(textOf(child))) + "}";
  return TRUE;
}

// The main window's own geometry, read before and after its controls so that
// one dump never mixes two states of a window that is still being built.
// A control's text is read through the window's own thread, between two of
// its messages, but its place is read at once: a pass that overlaps a state
// change can pair the new texts with the old places. Passes are repeated
// until two in a row agree.
struct geometry {
  bool visible = false;
  RECT client{}, outer{};
  POINT origin{};
  bool operator==(const geometry& o) const {
    return visible == o.visible && EqualRect(&client, &o.client) && EqualRect(&outer, &o.outer) &&
           origin.x == o.origin.x && origin.y == o.origin.y;
  }
};

geometry geometryOf(HWND w) {
  geometry g;
  g.visible = IsWindowVisible(w);
  GetClientRect(w, &g.client);
  GetWindowRect(w, &g.outer);
  ClientToScreen(w, &g.origin);
  return g;
}

int dump(HWND w) {
  geometry before, after = geometryOf(w);
  dumpState st{w, {}};
  std::string previous;
  // A window that is not shown yet is still being built (or already being
  // destroyed) and may not answer messages: only its geometry is reported.
  for (int attempt = 0; attempt < 8 && after.visible && !unanswered; ++attempt) {
    before = after;
    previous = std::move(st.controls);
    st.controls.clear();
    EnumChildWindows(w, addControl, reinterpret_cast<LPARAM>(&st));
    after = geometryOf(w);
    if (attempt > 0 && before == after && st.controls == previous) break;
  }
  HWND focus = nullptr;
  GUITHREADINFO gti{};
  gti.cbSize = sizeof gti;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti)) focus = gti.hwndFocus;
  std::printf(
      "{\"answered\":%s,\"title\":%s,\"visible\":%s,\"client\":[%ld,%ld],\"window\":[%ld,%ld,%ld,%ld],\"origin\":[%ld,%"
      "ld],"
      "\"focus\":%d,\"controls\":[%s]}\n",
      unanswered ? "false" : "true", json(after.visible ? utf8(textOf(w)) : std::string()).c_str(),
      after.visible ? "true" : "false", after.client.right, after.client.bottom, after.outer.left, after.outer.top,
      after.outer.right - after.outer.left, after.outer.bottom - after.outer.top, after.origin.x, after.origin.y,
      focus ? GetDlgCtrlID(focus) : 0, st.controls.c_str());
  return 0;
}

// What Windows does when the window moves to a monitor of `dpi`: WM_DPICHANGED
// with the suggested rectangle (here: the same top left, the window sizes
// itself), then the repaint, which RDW_UPDATENOW has the window's own thread
// do before it returns. The rectangle is written into the launcher's own
// memory, since the message carries a pointer to it.
int dpiChange(HWND w, UINT dpi) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return 1;
  RECT now{};
  GetWindowRect(w, &now);
  void* remote = VirtualAllocEx(process, nullptr, sizeof now, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  int status = 1;
  bool sent = false, answered = false;
  if (remote && WriteProcessMemory(process, remote, &now, sizeof now, nullptr)) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    DWORD_PTR ignored = 0;
    sent = true;
    answered = SendMessageTimeoutW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                                   SMTO_ABORTIFHUNG, 10000, &ignored) != 0;
    if (answered && RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN)) {
      QueryPerformanceCounter(&end);
      std::printf("{\"ms\":%.2f}\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                         static_cast<double>(frequency.QuadPart));
      status = 0;
    }
  }
  // Freed only once the window has answered: a window that has not may
  // still read the rectangle.
  if (remote && (!sent || answered)) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string verb = argv[1];
  HWND w = FindWindowW(L"CorvanthielLauncher", nullptr);
  if (!w) {
    std::printf("{}\n");
    return 3;
  }
  if (verb == "dump") return dump(w);
  if (verb == "close") return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
  if (argc < 3) return 2;
  const int id = std::atoi(argv[2]);
  if (verb == "click") {
    HWND control = GetDlgItem(w, id);
    if (!control) return 1;
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) ? 0 : 1;
  }
  if (verb == "command") return PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? 0 : 1;
  if (verb == "dpi") return id > 0 ? dpiChange(w, static_cast<UINT>(id)) : 2;
  return 2;
}
