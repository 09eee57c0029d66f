// What the program writes, on every platform: the texts of every stage, as the program hands
// them to its output channel (a line break is one line feed), and the numbers a practice attempt
// can draw. Shared by the end-to-end tests of every platform.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

inline std::string entries(std::initializer_list<std::string_view> numbers) {
    std::string out;
    for (std::string_view n : numbers) {
        out += n;
        out += "\t\t";
    }
    return out;
}

inline const std::string& opening() {
    static const std::string text =
        "By Zembrolt\n"
        "\t\t\t\tNumerazione Decimale\n\n" +
        entries({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
                 "15", "16", "17"}) +
        "\n\n\t\t\t\tNumerazione Esadecimale\n\n" +
        entries({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f",
                 "10", "11"}) +
        "\n\n\t\t\t\tNumerazione Ottale\n\n" +
        entries({"0", "1", "2", "3", "4", "5", "6", "7", "10", "11", "12", "13", "14", "15", "16",
                 "17", "20", "21"});
    return text;
}

inline constexpr std::string_view kOffer =
    "\n\nDesideri esercitarti,utilizzando la numerazione esadecimale? Edita -si-\n\n";
inline constexpr std::string_view kOtherSystems =
    "\t\tVuoi provare con altri sistemi di numerazione?\n\n";
inline constexpr std::string_view kHeading =
    "\t\t\t\tEsercizio\n\n\t\t\t\tQuanti tentativi vuoi fare ?\n\n\t\t\t\t";
inline constexpr std::string_view kHexTask =
    "\n\n\t\ttrasforma il numero esadecimale seguente in decimale\n\n";
inline constexpr std::string_view kOctTask =
    "\t\t\n\n\t\ttrasforma il numero ottale seguente in decimale\n\n";
inline constexpr std::string_view kMenu =
    "\n\nDesideri esercitarti sulla numerazione ottale? O desideri avere il codice ASCII?\n\n"
    "\t\tO USCIRE DEFINITIVAMENTE ?\n\n"
    "\t\tPremi -1- o -2- o -3- secondo la scelta che operi\n\n";
inline constexpr std::string_view kExitPrompt = "\n\npremi 'C' per uscire";
inline constexpr std::string_view kNotChosen = "\n\nNon hai scelto";
inline constexpr std::string_view kClosing = "\n\n\t\tPer uscire premi -C-\t\t";

// The leaving notice, without the two tabs that a second "si" puts before it, then the menu.
inline std::string noticeAndMenu() {
    std::string text = "hai deciso di uscire!!";
    for (int i = 0; i < 11; ++i) {
        text += "mi preparo......\a";
    }
    return text + std::string(kMenu);
}

inline std::string characterTable() {
    std::string text;
    for (int code = 0; code < 256; ++code) {
        text += std::to_string(code) + "\t";
        text += static_cast<char>(code);
    }
    return text +
           "\n\nPer ottenere i simboli deve premere contemporaneamente il tasto -alt-"
           "\n\ne dal tastierino numerico la sequenza dei numeri relativi"
           "\n\nNOTA BENE-CON QUESTO ALGORITMO L' UNITA' ASCII E' SFALZATA DI UNA UNITA'";
}

// The number a practice attempt draws in the second `seed` (whole seconds since the epoch).
constexpr int drawnFor(std::uint32_t seed) {
    std::uint64_t state = seed;
    state = state * 0x0000015A00004E35ull + 1;
    return static_cast<int>(((state >> 32) & 0x7FFFFFFF) % 1000);
}
static_assert(drawnFor(0) == 0);
static_assert(drawnFor(1) == 346);
static_assert(drawnFor(2) == 692);
static_assert(drawnFor(1000000000) == 333);
static_assert(drawnFor(1700000000) == 20);
static_assert(drawnFor(0xFFFFFFFF) == 674);

inline std::string digits(int value, int base) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value, base).ptr;
    return std::string(text, end);
}

// The seconds in which the run may have drawn its numbers.
struct Window {
    std::time_t first;
    std::time_t last;

    std::vector<int> drawable() const {
        std::vector<int> values;
        for (std::time_t t = first; t <= last; ++t) {
            const int v = drawnFor(static_cast<std::uint32_t>(t));
            if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
        }
        return values;
    }
};

}  // namespace e2e
