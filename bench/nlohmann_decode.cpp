// Reads and decodes one JSON file with nlohmann alone, into its own value tree, and exits:
// the baseline of the program's start with that file as its data file.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json value = nlohmann::json::parse(text.str());
  return value.is_object() ? 0 : 1;
}
