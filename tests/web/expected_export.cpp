// Writes, as JSON, what the browser tests expect: the runs of the end-to-end tests (runs.h, with
// the texts of texts.h, the same that the native tests play) and the cells of the key table.
// Built with the page's compiler and run under node by the build, so that the page's tests in
// JavaScript compare with the very texts of the C++ tests.
//
//   expected_export FILE     writes FILE
//
// Output: {"runs": {name: {"steps": [step, ...], "ending": "exit" | "bell"}}, "keys": [row, ...]}
//   step: {"out": text} | {"drawn": base, "slot": n} | {"clear": true}
//         | {"line": text} | {"number": text} | {"key": bytes}
//   row:  [plain, shift, ctrl, alt], each cell ["code", n] | ["two", n] | ["none"], one row for
//         each key of the table, in its order
// Texts are strings whose characters are the bytes (0 to 255) as written.
#include <cstdio>
#include <string>
#include <string_view>

#include "console/key_table.h"
#include "runs.h"

namespace {

std::string quoted(std::string_view bytes) {
    std::string json = "\"";
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            json += '\\';
            json += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string stepJson(const e2e::Script::Step& step) {
    using e2e::Kind;
    switch (step.kind) {
        case Kind::Output:
            return "{\"out\": " + quoted(step.bytes) + "}";
        case Kind::Drawn:
            return "{\"drawn\": " + std::to_string(step.base) +
                   ", \"slot\": " + std::to_string(step.slot) + "}";
        case Kind::Clear:
            return "{\"clear\": true}";
        case Kind::Line:
            return "{\"line\": " + quoted(step.bytes) + "}";
        case Kind::Number:
            return "{\"number\": " + quoted(step.bytes) + "}";
        case Kind::Key:
            return "{\"key\": " + quoted(step.bytes) + "}";
    }
    return "null";
}

std::string runJson(const e2e::Script& script) {
    std::string json = "{\"steps\": [";
    const char* separator = "";
    for (const e2e::Script::Step& step : script.steps) {
        json += separator + stepJson(step);
        separator = ",\n    ";
    }
    json += "], \"ending\": ";
    json += script.ending == e2e::Script::Ending::Exit ? "\"exit\"" : "\"bell\"";
    return json + "}";
}

// A cell, read through the lookup with a press that delivers no character: a cell that gives
// the delivered character then gives nothing.
std::string cellJson(basedrill::Key key, std::uint8_t mods) {
    using basedrill::KeyValue;
    const KeyValue value = basedrill::lookupKey({key, mods, 0});
    switch (value.kind) {
        case KeyValue::Kind::Code:
            return "[\"code\", " + std::to_string(value.code) + "]";
        case KeyValue::Kind::TwoPart:
            return "[\"two\", " + std::to_string(value.code) + "]";
        case KeyValue::Kind::Skip:
            break;
    }
    return "[\"none\"]";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // The runs a page can be given: every one of them but those that need standard input closed.
    const struct {
        const char* name;
        e2e::Script (*script)();
    } runs[] = {
        {"hexPractice", e2e::hexPractice},
        {"countNotANumber", e2e::countNotANumber},
        {"negativeCount", e2e::negativeCount},
        {"noPathThenYes", e2e::noPathThenYes},
        {"octalPractice", e2e::octalPractice},
        {"octalCountNotANumber", e2e::octalCountNotANumber},
        {"characterTableChoice", e2e::characterTableChoice},
        {"choiceThreeThenOtherKey", e2e::choiceThreeThenOtherKey},
        {"choiceThreeThenC", e2e::choiceThreeThenC},
        {"cAtMenu", e2e::cAtMenu},
        {"cAtClosing", e2e::cAtClosing},
        {"f9AtMenu", e2e::f9AtMenu},
        {"f1AtMenu", e2e::f1AtMenu},
        {"lowerCaseCAtClosing", e2e::lowerCaseCAtClosing},
        {"ctrlCAtClosing", e2e::ctrlCAtClosing},
    };
    std::string json = "{\"runs\": {\n";
    const char* separator = "";
    for (const auto& run : runs) {
        json += separator;
        json += "  " + quoted(run.name) + ": " + runJson(run.script());
        separator = ",\n";
    }
    json += "},\n\"keys\": [\n";
    separator = "";
    using basedrill::Key;
    for (int k = static_cast<int>(Key::Backspace); k <= static_cast<int>(Key::Backquote); ++k) {
        const Key key = static_cast<Key>(k);
        json += separator;
        json += "  [" + cellJson(key, 0) + ", " + cellJson(key, basedrill::mod::kShift) + ", " +
                cellJson(key, basedrill::mod::kCtrl) + ", " + cellJson(key, basedrill::mod::kAlt) +
                "]";
        separator = ",\n";
    }
    json += "]}\n";
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
