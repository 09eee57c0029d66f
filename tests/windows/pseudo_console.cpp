/*
 * Runs the headless console helpers. The constructor makes two pipes, creates the pseudo console
 * over them, keeps the input writer open and drains the output on a thread. start launches a
 * program in that console, with pipes from makePipe optionally standing in for its standard
 * handles. attachTo and inject let the test process join the console and push key records into it.
 * The destructor closes the console before joining the drain thread, because that read only ends
 * once the host is gone.
 */
#include "pseudo_console.h"

#include <memory>

namespace wintest {

PseudoConsole::PseudoConsole(COORD size) {
    // The console's own pipes are made before any inheritable handle exists: its host inherits
    // every inheritable handle, and a child's output pipe would then never end.
    HANDLE inputRead = nullptr, inputWrite = nullptr;
    HANDLE outputRead = nullptr, outputWrite = nullptr;
    // On any failure console_ stays nullptr, so created() is false and start refuses.
    if (CreatePipe(&inputRead, &inputWrite, nullptr, 0) == FALSE) return;
    if (CreatePipe(&outputRead, &outputWrite, nullptr, 0) == FALSE) {
        CloseHandle(inputRead);
        CloseHandle(inputWrite);
        return;
    }
    if (FAILED(CreatePseudoConsole(size, inputRead, outputWrite, 0, &console_))) {
        console_ = nullptr;
    }
    // The host holds its own copies, so after these closes the rendering pipe ends only when the
    // host ends.
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    // Nothing is typed through the host (keys are injected as records), but the host ends when
    // its input ends: the pipe stays open as long as the console.
    typing_ = inputWrite;
    rendering_ = outputRead;
    // Reads and drops everything the host draws so its output pipe never fills; if creation
    // failed, the closed write end ends the first read at once.
    drain_ = std::thread([handle = outputRead] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
        }
    });
}

PseudoConsole::~PseudoConsole() {
    if (console_ != nullptr) ClosePseudoConsole(console_);
    if (typing_ != nullptr) CloseHandle(typing_);
    // Closing the console ends its host, and with it the rendering pipe.
    if (drain_.joinable()) drain_.join();
    // Closed only after the join, since the drain thread is still reading this handle until then.
    if (rendering_ != nullptr) CloseHandle(rendering_);
}

bool PseudoConsole::start(const std::wstring& commandLine, HANDLE stdIn, HANDLE stdOut,
                          PROCESS_INFORMATION& started) {
    if (console_ == nullptr) return false;
    SIZE_T bytes = 0;
    // This first call only reports the needed size and fails by design, so its result is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    std::unique_ptr<char[]> storage(new char[bytes]);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &bytes) == FALSE) return false;
    const bool set =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_,
                                  sizeof console_, nullptr, nullptr) != FALSE;

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.lpAttributeList = attributes;
    // Handles are inherited only when some are given, which is how makePipe's inheritable child
    // ends reach the program.
    const bool redirect = stdIn != nullptr || stdOut != nullptr;
    if (redirect) {
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = stdIn;
        info.StartupInfo.hStdOutput = stdOut;
        info.StartupInfo.hStdError = stdOut;
    }
    // CreateProcessW may write into its command line, so it gets a writable copy.
    std::wstring line = commandLine;
    const bool ok = set && CreateProcessW(nullptr, line.data(), nullptr, nullptr,
                                          redirect ? TRUE : FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                          nullptr, nullptr, &info.StartupInfo, &started) != FALSE;
    DeleteProcThreadAttributeList(attributes);
    return ok;
}

Pipe makePipe(bool childReads) {
    Pipe pipe;
    // On failure both ends are nullptr.
    if (CreatePipe(&pipe.read, &pipe.write, nullptr, 0) == FALSE) return {};
    HANDLE childEnd = childReads ? pipe.read : pipe.write;
    // Only the child's end is inheritable, so this process's end never leaks into a child.
    SetHandleInformation(childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return pipe;
}

void closeHandle(HANDLE& handle) {
    // The handle is reset, so closing twice is harmless.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

bool attachTo(DWORD pid) {
    // A process has at most one console, and AttachConsole fails while one is attached.
    FreeConsole();
    return waitUntil([pid] { return AttachConsole(pid) != FALSE; });
}

INPUT_RECORD keyRecord(bool down, WORD virtualKey, WORD scanCode, wchar_t character,
                       DWORD controlKeyState) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    key.bKeyDown = down ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtualKey;
    key.wVirtualScanCode = scanCode;
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = controlKeyState;
    return record;
}

bool inject(HANDLE input, const std::vector<INPUT_RECORD>& records) {
    std::size_t done = 0;
    while (done < records.size()) {
        DWORD written = 0;
        if (WriteConsoleInputW(input, records.data() + done,
                               static_cast<DWORD>(records.size() - done), &written) == FALSE ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace wintest
