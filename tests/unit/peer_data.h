// Reading the peer test data copied under tests/data/peer.
#ifndef KORVANE_TESTS_UNIT_PEER_DATA_H
#define KORVANE_TESTS_UNIT_PEER_DATA_H

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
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

// A case of html5lib's tokenizer files on character references: the file it is in, the case
// itself, and whether its output is characters alone, with their text.
struct TokenizerCase {
    std::string file;
    nlohmann::json test;
    bool characters_only;
    std::string text;  // the characters' text, where characters_only
};

// Every case of html5lib's tokenizer files on character references, in the files' order.
inline std::vector<TokenizerCase> html5libReferenceCases() {
    std::vector<TokenizerCase> cases;
    for (const char *file : {"entities", "namedEntities", "numericEntities"}) {
        const nlohmann::json data =
            readPeerJson(std::string("html5lib-tests/tokenizer/") + file + ".test");
        for (const nlohmann::json &test : data.at("tests")) {
            TokenizerCase c{file, test, true, {}};
            for (const nlohmann::json &token : test.at("output")) {
                c.characters_only = c.characters_only && token.at(0) == "Character";
                if (c.characters_only) c.text += token.at(1).get<std::string>();
            }
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

}  // namespace korvane_test

#endif
