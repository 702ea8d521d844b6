// The shell scripts of the end-to-end rigs and fakes (tests/e2e/scripts/),
// read from the source tree.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The script `name` after the shell assignments of `values` (name, value)
// that it takes as its parameters; each script names those it takes on its
// first lines.
inline std::string rigScript(const std::string &name, const std::vector<std::pair<std::string, std::string>> &values = {})
{
    std::ifstream in(std::string(E2E_SCRIPT_DIR) + "/" + name);
    if (!in) {
        throw std::runtime_error("no rig script " + name);
    }
    std::string head;
    for (const auto &[key, value] : values) {
        std::string quoted;
        for (char c : value) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        head += key + "='" + quoted + "'\n";
    }
    return head + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace e2e
