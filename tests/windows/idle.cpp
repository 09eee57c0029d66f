// Keeps a console alive for the tests attached to it: reads nothing from the console and ends
// when its standard input (a pipe from the test) ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    }
    return 0;
}
