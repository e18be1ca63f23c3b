// Reading the peer test data copied under tests/data/peer.
#ifndef KORVANE_TESTS_PEER_DATA_H
#define KORVANE_TESTS_PEER_DATA_H

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane_test {

// Turns peer test files into parsed JSON and spaced hex into raw bytes. The two functions share no
// state, and a file that will not open or parse throws instead of yielding an empty value.
inline nlohmann::json readPeerJson(const std::string &relative) {
    const std::string path = std::string(KORVANE_TEST_DATA_DIR) + "/peer/" + relative;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing test data " + path);
    return nlohmann::json::parse(in);
}

// "C2 41" -> the bytes 0xC2 0x41.
inline std::string bytesFromHex(const std::string &spaced) {
    std::istringstream in(spaced);
    std::string out, word;
    // Blank input never enters the loop and gives an empty string.
    while (in >> word)
        out.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
    return out;
}

}  // namespace korvane_test

#endif
