// Writes tricky byte strings and what decode_lossy makes of them, one case a
// line as "<bytes in hex> <text in hex>", for a script to compare with
// Python's own lossy decoder.
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace {

// Bytes at the edges of the UTF-8 ranges: ASCII, continuation bytes, every
// kind of lead byte and the bytes that never occur.
constexpr unsigned char kEdgeBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                        0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                        0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// Every string of `length` edge bytes.
void edge_strings(std::size_t length, std::string& prefix, std::vector<std::string>& out) {
  if (prefix.size() == length) {
    out.push_back(prefix);
    return;
  }
  for (const unsigned char byte : kEdgeBytes) {
    prefix.push_back(static_cast<char>(byte));
    edge_strings(length, prefix, out);
    prefix.pop_back();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: utf8_corpus OUTPUT\n");
    return 2;
  }
  std::vector<std::string> cases;
  for (int first = 0; first < 256; ++first) {
    for (int second = -1; second < 256; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second >= 0) bytes += static_cast<char>(second);
      cases.push_back(bytes);
    }
  }
  for (std::size_t length = 3; length <= 4; ++length) {
    std::string prefix;
    edge_strings(length, prefix, cases);
  }
  // Longer mixtures of edge bytes and well-formed characters.
  std::mt19937 generator(20261220);
  constexpr std::string_view kCharacters[] = {"a",
                                              "\xC3\xA9",
                                              "\xE2\x82\xAC",
                                              "\xF0\x9F\x98\x80",
                                              "\xEF\xBF\xBD",
                                              "\xED\x9F\xBF",
                                              "\xF4\x8F\xBF\xBF"};
  for (int n = 0; n < 20000; ++n) {
    std::string bytes;
    const auto pieces = std::uniform_int_distribution<int>(1, 12)(generator);
    for (int p = 0; p < pieces; ++p) {
      if (generator() % 2) {
        bytes += static_cast<char>(kEdgeBytes[generator() % std::size(kEdgeBytes)]);
      } else {
        bytes += kCharacters[generator() % std::size(kCharacters)];
      }
    }
    cases.push_back(bytes);
  }

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  for (const std::string& bytes : cases) {
    const std::string line = hex(bytes) + " " + hex(platform::decode_lossy(bytes)) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
      std::perror(argv[1]);
      return 1;
    }
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
