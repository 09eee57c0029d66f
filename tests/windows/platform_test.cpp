// The Windows platform's standard streams, made ready with the standard handles pointed at a
// console, NUL, pipes and files. Runs attached to the backend tests' pseudo console.
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/readers.h"
#include "console/windows/console_devices.h"
#include "console/windows/platform_windows.h"
#include "pseudo_console.h"

namespace {

using basedrill::Platform;
using basedrill::windows::makeWindowsPlatform;

// Points a standard handle elsewhere for one test; this process's C runtime keeps writing the
// test's report where it did.
class StandardHandle {
  public:
    StandardHandle(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
        SetStdHandle(which_, handle);
    }
    ~StandardHandle() { SetStdHandle(which_, saved_); }

  private:
    DWORD which_;
    HANDLE saved_;
};

std::string drain(HANDLE pipe) {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

HANDLE openNul() {
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WindowsStandardOutput, IsTheConsoleOnlyWhenTheConsoleSaysSo) {
    const HANDLE console = basedrill::windows::openConsoleOutput();
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    const HANDLE nul = openNul();
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    wintest::Pipe pipe = wintest::makePipe(false);
    wchar_t file[MAX_PATH];
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"bd", 0, file);
    const HANDLE disk = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);

    // NUL is a character device, as the console is: the C runtime's test cannot tell them apart.
    const int nulDescriptor = _open_osfhandle(reinterpret_cast<intptr_t>(nul), _O_WRONLY);
    ASSERT_GE(nulDescriptor, 0);
    EXPECT_NE(_isatty(nulDescriptor), 0) << "NUL passes for a terminal with _isatty";

    const struct {
        const char* name;
        HANDLE handle;
        bool console;
    } rows[] = {
        {"the console", console, true},
        {"NUL", nul, false},
        {"a pipe", pipe.write, false},
        {"a file", disk, false},
        {"no handle", INVALID_HANDLE_VALUE, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StandardHandle redirected(STD_OUTPUT_HANDLE, row.handle);
        const std::unique_ptr<Platform> platform = makeWindowsPlatform();
        EXPECT_EQ(platform->standardOutputIsTerminal(), row.console);
    }
    _close(nulDescriptor);  // and NUL with it
    CloseHandle(console);
    CloseHandle(disk);
    DeleteFileW(file);
    wintest::closeHandle(pipe.read);
    wintest::closeHandle(pipe.write);
}

// Each line feed goes out as CR LF; the channel's 512-byte blocks count it as one byte.
TEST(WindowsStandardOutput, TextModeLineEnds) {
    wintest::Pipe pipe = wintest::makePipe(false);
    {
        const StandardHandle redirected(STD_OUTPUT_HANDLE, pipe.write);
        const std::unique_ptr<Platform> platform = makeWindowsPlatform();
        basedrill::ConsoleOut out(platform->standardOutput(), false);
        out.writeText("a\nb\r\x1a\a");
        out.writeByte(10);
        out.writeByte(13);
        out.writeText(std::string(512 - 8 + 1, '\n'));  // the 513th byte hands the block on
        EXPECT_FALSE(out.failed());
        wintest::closeHandle(pipe.write);
        const std::string first = drain(pipe.read);
        EXPECT_EQ(first.size(), 8u + 2u + (512u - 8u) * 2u);
        EXPECT_EQ(first.substr(0, 10), std::string("a\r\nb\r\x1a\a\r\n\r"));
        EXPECT_EQ(first.find_first_not_of("\r\n", 10), std::string::npos);
    }
    wintest::closeHandle(pipe.read);
}

TEST(WindowsStandardOutput, ClosedPipeIsAFailedWrite) {
    wintest::Pipe pipe = wintest::makePipe(false);
    wintest::closeHandle(pipe.read);
    const StandardHandle redirected(STD_OUTPUT_HANDLE, pipe.write);
    const std::unique_ptr<Platform> platform = makeWindowsPlatform();
    basedrill::ConsoleOut out(platform->standardOutput(), true);
    out.writeText("hai deciso di uscire!!\n");
    EXPECT_TRUE(out.failed());
    wintest::closeHandle(pipe.write);
}

// Carriage returns are dropped and byte 26 ends the input, by the text-mode layer over the raw
// bytes of the handle; a pipe whose writer has gone is the end of the input, not a failure.
TEST(WindowsStandardInput, TextModeFromAPipe) {
    wintest::Pipe pipe = wintest::makePipe(true);
    const std::string typed =
        "s\ri\r\n12\r\n\x1a"
        "si\r\n";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(pipe.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
    wintest::closeHandle(pipe.write);
    const StandardHandle redirected(STD_INPUT_HANDLE, pipe.read);
    const std::unique_ptr<Platform> platform = makeWindowsPlatform();

    basedrill::TextInput input(platform->standardInput());
    basedrill::LineReader lines(input);
    basedrill::Reply reply;
    ASSERT_TRUE(lines.readLine(reply));
    EXPECT_TRUE(reply.equals("si"));
    ASSERT_TRUE(lines.readLine(reply));
    EXPECT_EQ(reply.kept(), "12");
    EXPECT_FALSE(lines.readLine(reply)) << "nothing after byte 26";
    EXPECT_FALSE(lines.readFailed());
    wintest::closeHandle(pipe.read);
}

TEST(WindowsStandardInput, BrokenPipeIsTheEnd) {
    wintest::Pipe pipe = wintest::makePipe(true);
    wintest::closeHandle(pipe.write);
    const StandardHandle redirected(STD_INPUT_HANDLE, pipe.read);
    const std::unique_ptr<Platform> platform = makeWindowsPlatform();
    char buffer[16];
    EXPECT_EQ(platform->standardInput().read(buffer, sizeof buffer), 0);
    wintest::closeHandle(pipe.read);
}

TEST(WindowsStandardInput, NoHandleIsAFailedRead) {
    const StandardHandle redirected(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
    const std::unique_ptr<Platform> platform = makeWindowsPlatform();
    char buffer[16];
    EXPECT_EQ(platform->standardInput().read(buffer, sizeof buffer), -1);
}

}  // namespace
